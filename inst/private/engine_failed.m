function engine_failed (err, caller)
% ENGINE_FAILED(err, caller): the failure of a call of the private MEX file
% behind erfcsum_params, raised again for the caller.
  % Every failure reaches the caller: the engine's own with its identifier,
  % the host's (a result it could not allocate, the MEX file not built)
  % under ours, anything else as it came.
  id = err.identifier;
  % Octave's MEX API says "failed to allocate N bytes" when a result cannot
  % be had, with no identifier of its own or the engine's catch-all one.
  if (any (strcmp (id, {'MATLAB:nomem', 'Octave:bad-alloc'})) ...
      || (any (strcmp (id, {'', 'erfcsum:internal'})) ...
          && ~ isempty (regexp (err.message, 'out of memory|failed to allocate', 'once'))))
    error ('erfcsum:outOfMemory', '%s: not enough memory: %s', caller, ...
           regexprep (err.message, '^([a-z_]+: )+', ''));
  end
  if (strncmp (id, 'erfcsum:', 8))
    % Octave puts the name of the private entry before its messages.
    error (id, '%s', regexprep (err.message, '^erfcsum_engine: ', ''));
  end
  if (any (strcmp (id, {'Octave:undefined-function', 'MATLAB:UndefinedFunction'})) ...
      && ~ isempty (strfind (err.message, 'erfcsum_engine')))
    error ('erfcsum:noMex', ['%s: the MEX file private/erfcsum_engine is missing. Build it ' ...
                             'with scripts/demo.sh, or cmake, and add its parent folder ' ...
                             '(build/mex) to the path'], caller);
  end
  rethrow (err);
end
