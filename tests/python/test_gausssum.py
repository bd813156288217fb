"""gausssum_tol, G alone, against the direct sum and the G of erfcsum_tol."""
import numpy as np
import pytest

import erfcsum


def direct(q, x, y):
    z = np.ravel(y)[None, :] - np.ravel(x)[:, None]
    return q @ np.exp(-z * z)


@pytest.mark.parametrize("spread, W", [(20, 1), (1e6, 1), (30, 3)])
@pytest.mark.parametrize("method", ["auto", "series", "windowed", "direct"])
@pytest.mark.parametrize("tol", [1e-4, 1e-12])
def test_meets_tol_and_matches_erfcsum_tol(spread, W, method, tol):
    rng = np.random.default_rng(4)
    x, y = spread * rng.random(400), spread * rng.random(300)
    q = rng.standard_normal((W, 400)) if W > 1 else rng.standard_normal(400)
    G = erfcsum.gausssum_tol(q, x, y, tol, method=method)
    scale = np.abs(q).sum(axis=-1, keepdims=W > 1)
    assert np.all(np.max(np.abs(G - direct(q, x, y)), axis=-1) <= tol * np.ravel(scale))
    _, G2 = erfcsum.erfcsum_tol(q, x, y, tol, gauss=True, method=method)
    assert np.all(np.abs(G - G2) <= 2 * tol * scale)


def test_shapes_info_and_errors():
    x = [0.0, 1.0, 3.0]
    assert erfcsum.gausssum_tol([1, 2, 3], x, [[0.5], [1.5]]).shape == (2, 1)
    G, info = erfcsum.gausssum_tol([1, 2, 3], x, [0.5, 1.5], 1e-9, method="series", threads="auto", info=True)
    assert G.shape == (2,) and info.method == "series" and info.bound <= 1e-9
    np.testing.assert_allclose(G, direct(np.array([1.0, 2, 3]), x, [0.5, 1.5]), atol=6e-9)
    for kw, error, text in [({"tol": 0}, ValueError, "gausssum_tol: tol must be"),
                            ({"y": [np.nan]}, ValueError, "y must be finite"),
                            ({"q": [1, 2]}, ValueError, "gausssum_tol: q has 2 values but x has 3"),
                            ({"method": "fast"}, ValueError, "gausssum_tol: method must be")]:
        args = {"q": [1, 2, 3], "x": x, "y": [0.5], **kw}
        with pytest.raises(error, match=text):
            erfcsum.gausssum_tol(**args)


def test_signature_and_help():
    import inspect
    sig = inspect.signature(erfcsum.gausssum_tol)
    assert list(sig.parameters) == ["q", "x", "y", "tol", "method", "threads", "info"]
    assert sig.parameters["tol"].default == 1e-10 and sig.parameters["threads"].default == "auto"
    assert "G alone" in inspect.getdoc(erfcsum.gausssum_tol)
    assert "gausssum_tol" in erfcsum.__all__
