## Puts the MEX files on the path for the benchmark scripts: the folder
## given as their first argument, else build/mex of this repository. run()
## calls this from the scripts' own folder, so a relative folder is taken
## from where the command was given (the shell's PWD).
args = argv ();
if (numel (args) >= 1)
  d = args{1};
  if (! is_absolute_filename (d) && ! isempty (getenv ("PWD")))
    d = fullfile (getenv ("PWD"), d);
  end
  addpath (d);
else
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "build", "mex"));
end
