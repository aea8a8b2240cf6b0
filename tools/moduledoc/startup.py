# Prints every function and type of the script modules with the first line
# of its documentation, one a line, for tools/gen_scripting_table.py.
import inputmanager
import vantor


def first_line(obj):
    doc = getattr(obj, "__doc__", None) or ""
    lines = [line.strip() for line in doc.strip().splitlines() if line.strip()]
    return lines[0] if lines else ""


def dump(module):
    for name in sorted(dir(module)):
        if name.startswith("_"):
            continue
        obj = getattr(module, name)
        if isinstance(obj, type):
            kind = "type"
        elif callable(obj):
            kind = "function"
        else:
            continue
        print("MODULEDOC\t%s\t%s\t%s\t%s" % (module.__name__, kind, name, first_line(obj)))
        if kind == "type":
            for method in sorted(vars(obj)):
                if method.startswith("_") and method != "__init__":
                    continue
                value = getattr(obj, method)
                # A class constant has the doc of its type: its value says more.
                doc = "= %d" % value if type(value) is int else first_line(value)
                print("MODULEDOC\t%s\tmethod\t%s.%s\t%s" % (module.__name__, name, method, doc))


def main():
    dump(vantor)
    dump(inputmanager)
    dump(vantor.collider)
    dump(vantor.p2pnetwork)
    print("MODULEDOC\tend")
    return 0
