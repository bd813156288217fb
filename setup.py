"""pip install --no-build-isolation . : the package erfcsum, whose compiled
module is built by the project's own CMake, with the options of a normal
build (the same vector kernels, picked when it runs), the MEX files, tests
and benchmarks left out.

Environment: CMAKE_ARGS adds options to the configure step;
CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs (default: the cores).
"""
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# setuptools' default, build/, is the folder of the project's own CMake
# builds: its work goes beside it instead.
BUILD = "build-pip"


class CMakeExtension(Extension):
    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not isinstance(ext, CMakeExtension):
            return super().build_extension(ext)
        if shutil.which("cmake") is None:
            sys.exit("erfcsum: cmake is needed to build the module (apt-get install cmake g++)")
        tree = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                     "-DERFCSUM_MEX=OFF", "-DERFCSUM_TESTS=OFF", "-DERFCSUM_BENCH=OFF",
                     "-DERFCSUM_PYTHON=ON", f"-DPYTHON_EXECUTABLE={sys.executable}"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        build = ["cmake", "--build", str(tree), "--target", ext.target]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        for step in (configure, build):
            if subprocess.run(step).returncode != 0:
                sys.exit(f"erfcsum: {' '.join(step[:2])} failed; its output is above")
        built = sorted((tree / "python" / "erfcsum").glob(ext.target + ".*"))
        built = [b for b in built if b.suffix in (".so", ".pyd", ".dylib")]
        if len(built) != 1:
            sys.exit(f"erfcsum: expected one built module in {tree / 'python' / 'erfcsum'}, found {built}")
        out = Path(self.get_ext_fullpath(ext.name))
        out.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], out)


os.makedirs(ROOT / BUILD, exist_ok=True)
setup(
    packages=["erfcsum"],
    package_dir={"": "bindings/python"},
    ext_modules=[CMakeExtension("erfcsum._erfcsum", "_erfcsum")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}},
    zip_safe=False,
)
