% Kernel density, its distribution function and a Nadaraya-Watson
% regression with the Gaussian kernel of bandwidth h, from erfcsum_tol.
%
% The kernel exp(-(t - x)^2 / (2*h^2)) / (h*sqrt(2*pi)) is the Gaussian of
% erfcsum_tol once points are divided by h*sqrt(2): with
% xs = x / (h*sqrt(2)) and ts = t / (h*sqrt(2)),
%
%   density       f(t) = G(t) / (N*h*sqrt(2*pi)),   G = sum_i exp(-(ts - xs(i))^2)
%   distribution  F(t) = 1 - E(t) / (2*N),          E = sum_i erfc(ts - xs(i))
%   regression    m(t) = sum_i v(i) K(t - x(i)) / sum_i K(t - x(i)),
%                 the ratio of the two rows of G for the weights [v; ones].
%
% E and G are within tol * N of the exact sums, so f within
% tol / (h*sqrt(2*pi)) and F within tol / 2; m(t) is a ratio, whose error
% grows where the density is small (about tol * max(abs(v)) / (f(t)*h)).
%
% Run:  octave-cli examples/kde.m   (N, x, v and t may be set before)
if (~ exist ('N', 'var'))
  N = 1e5;
end
if (~ exist ('x', 'var'))
  rand ('seed', 7);  randn ('seed', 7);
  % Draws from a mixture of two normals, and noisy values of a curve at them.
  x = [randn(1, ceil (N / 2)) - 2, 0.5 * randn(1, N - ceil (N / 2)) + 1.5];
  v = sin (2 * x) + 0.3 * randn (1, N);
end
if (~ exist ('t', 'var'))
  t = linspace (-5, 4, 1000);
end
if (isempty (which ('erfcsum_tol')))
  addpath (fullfile (fileparts (mfilename ('fullpath')), '..', 'build', 'mex'));
end

N = numel (x);
h = 1.06 * std (x) * N ^ (-1 / 5);    % Silverman's rule of thumb
s = h * sqrt (2);
tol = 1e-10;
[E, G] = erfcsum_tol ([ones(1, N); v], x / s, t / s, tol);
f = G(1, :) / (N * h * sqrt (2 * pi));
F = 1 - E(1, :) / (2 * N);
m = G(2, :) ./ G(1, :);

% The direct formulas at a few targets, N kernel values each.
k = unique (round (linspace (1, numel (t), 25)));
K = exp (-(t(k) - x.') .^ 2 / (2 * h ^ 2));        % N x numel(k)
f_direct = sum (K, 1) / (N * h * sqrt (2 * pi));
F_direct = mean (0.5 * erfc (-(t(k) - x.') / s), 1);
m_direct = (v * K) ./ sum (K, 1);
fprintf ('%d points, bandwidth h = %.4g, %d targets\n', N, h, numel (t));
fprintf ('largest errors against the direct formulas at %d targets:\n', numel (k));
fprintf ('  density %.2g, distribution %.2g, regression %.2g\n', ...
         max (abs (f(k) - f_direct)), max (abs (F(k) - F_direct)), ...
         max (abs (m(k) - m_direct)));
