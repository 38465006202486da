"""Reports the Python that Vantorell runs and which document libraries it can import."""
import importlib
import json
import platform
import sys


def main():
    libraries = {}
    for module, package in (("openpyxl", "openpyxl"), ("pypdf", "pypdf"), ("docx", "python-docx")):
        try:
            mod = importlib.import_module(module)
            libraries[package] = {"available": True, "version": getattr(mod, "__version__", "")}
        except Exception as exc:  # an unusable library is reported, not raised
            libraries[package] = {"available": False, "error": str(exc)}
    info = {
        "ok": True,
        "python_version": platform.python_version(),
        "executable": sys.executable,
        "prefix": sys.prefix,
        "base_prefix": sys.base_prefix,
        "in_virtual_environment": sys.prefix != sys.base_prefix,
        "platform": platform.platform(),
        "libraries": libraries,
    }
    print(json.dumps(info, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
