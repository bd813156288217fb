## Puts the MEX files on the path for the benchmark scripts: the folder
## given as their first argument, else build/mex of this repository.
args = argv ();
if (numel (args) >= 1)
  addpath (args{1});
else
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "build", "mex"));
end
