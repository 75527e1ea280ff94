"""The type stubs match the module, help() speaks Python, the shipped
examples type-check, and the module carries no benchmark hooks."""

import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import zsdk
from zsdk import _zsdk

HERE = pathlib.Path(__file__).resolve().parent
EXAMPLES = HERE.parents[2] / "examples" / "python"
STUB = pathlib.Path(_zsdk.__file__).with_name("_zsdk.pyi")


def run_mypy(*args):
    env = dict(os.environ, MYPYPATH=str(pathlib.Path(zsdk.__file__).parents[1]))
    return subprocess.run([sys.executable, "-m", *args], env=env, capture_output=True,
                          text=True, timeout=600, cwd=HERE)


def test_stubtest_finds_the_stubs_and_the_module_alike():
    result = run_mypy("mypy.stubtest", "zsdk", "--allowlist", str(HERE / "stubtest-allowlist.txt"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_shipped_examples_type_check():
    result = run_mypy("mypy", "--strict", *sorted(map(str, EXAMPLES.glob("*.py"))))
    assert result.returncode == 0, result.stdout + result.stderr


def stub_signatures():
    """(qualified name, parameter names with their defaults) of each stubbed function."""
    tree = ast.parse(STUB.read_text())
    found = {}

    def params(node):
        a = node.args
        names = [p.arg for p in a.posonlyargs + a.args]
        defaults = [None] * (len(names) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
        pairs = [(n, d) for n, d in zip(names, defaults) if n != "self"]
        if a.vararg:
            pairs.append(("*" + a.vararg.arg, None))
        return pairs

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            found[node.name] = params(node)
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                properties = [d for d in getattr(member, "decorator_list", [])
                              if ast.unparse(d) == "property"]
                if isinstance(member, ast.FunctionDef) and not properties:
                    found[f"{node.name}.{member.name}"] = params(member)
    return found


def docstring_signature(obj, name):
    """The parameters of the first line of a pybind11 docstring, as the stub writes them."""
    first = (obj.__doc__ or "").splitlines()[0]
    match = re.fullmatch(rf"{re.escape(name)}\((.*)\) -> .*", first)
    assert match, f"{name}: no signature line in {first!r}"
    pairs = []
    for part in filter(None, re.split(r",\s*(?![^\[]*\])", match.group(1))):
        name_and_type, _, default = part.partition(" = ")
        param = name_and_type.split(":")[0].strip()
        if param != "self":
            pairs.append((param, default or None))
    return pairs


def runtime_functions():
    for name, obj in vars(_zsdk).items():
        if callable(obj) and not inspect.isclass(obj) and not name.startswith("__"):
            yield name, obj
        elif inspect.isclass(obj) and obj.__module__ == "zsdk._zsdk" and \
                not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                if callable(value) and (not member.startswith("__") or member in (
                        "__iter__", "__next__", "__enter__", "__exit__")):
                    yield f"{name}.{member}", getattr(obj, member)


def test_each_stub_signature_matches_its_docstring_signature():
    # stubtest sees only (*args, **kwargs) in a pybind11 function: the names
    # and defaults are in the first docstring line.
    stubs = stub_signatures()
    checked = 0
    for qualified, obj in runtime_functions():
        name = qualified.rsplit(".", 1)[-1]
        assert qualified in stubs, f"{qualified} is not in the stub"
        # The stub's defaults are Python literals; pybind11 shows None and
        # numbers the same way.
        assert docstring_signature(obj, name) == stubs[qualified], qualified
        checked += 1
    assert checked > 80


def test_help_shows_python_types_and_no_benchmark_hooks():
    for qualified, obj in runtime_functions():
        assert "::" not in (obj.__doc__ or ""), f"{qualified}: {obj.__doc__.splitlines()[0]}"
    names = {n.lower() for n in dir(zsdk) + dir(_zsdk)}
    assert not [n for n in names if "bench" in n]
    assert [p.name for p in pathlib.Path(zsdk.__file__).parent.iterdir()
            if "bench" in p.name] == []
