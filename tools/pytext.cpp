// Compiles one of the engine's Python texts at build time, with the
// interpreter the engine embeds and at the engine's optimisation level (2),
// and writes a header that defines the text, its code object marshalled and
// the interpreter's magic number as a vantor::PythonText
// (src/lib/python/PythonText.h).
//
//   vantor-pytext TEXT.py NAME VARIABLE OUT.h
//
// The code's file name is "<NAME>".
#include <Python.h>
#include <marshal.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// The interpreter keeps some of its allocations until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpython3.11\n";
}

namespace {

void writeBytes(std::ostream& out, const unsigned char* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        char item[8];
        std::snprintf(item, sizeof item, "0x%02x,", bytes[i]);
        out << item << ((i % 16 == 15 || i + 1 == size) ? "\n" : "");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: vantor-pytext TEXT.py NAME VARIABLE OUT.h\n");
        return 2;
    }
    const std::string name = argv[2];
    const std::string variable = argv[3];
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "vantor-pytext: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text = read.str();

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        std::fprintf(stderr, "vantor-pytext: the interpreter did not start: %s\n", status.err_msg ? status.err_msg : "?");
        return 1;
    }
    PyObject* code = Py_CompileStringExFlags(text.c_str(), ("<" + name + ">").c_str(), Py_file_input, nullptr, 2);
    PyObject* marshalled = code != nullptr ? PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION) : nullptr;
    if (marshalled == nullptr) {
        PyErr_Print();
        std::fprintf(stderr, "vantor-pytext: %s does not compile\n", argv[1]);
        return 1;
    }

    std::ostringstream out;
    const std::string textPath = argv[1];
    out << "// Made by vantor-pytext from " << textPath.substr(textPath.find_last_of('/') + 1) << ": the text and its code.\n"
        << "#pragma once\n\n#include \"lib/python/PythonText.h\"\n\n"
        << "static const char " << variable << "Source[] = {\n";
    writeBytes(out, reinterpret_cast<const unsigned char*>(text.c_str()), text.size() + 1);
    out << "};\n\nstatic const unsigned char " << variable << "Code[] = {\n";
    writeBytes(out, reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(marshalled)),
               static_cast<size_t>(PyBytes_GET_SIZE(marshalled)));
    out << "};\n\nstatic const vantor::PythonText " << variable << " = {\"<" << name << ">\", " << variable
        << "Source, " << variable << "Code, sizeof " << variable << "Code, " << PyImport_GetMagicNumber() << "L};\n";
    Py_DECREF(marshalled);
    Py_DECREF(code);
    Py_FinalizeEx();

    std::ofstream file(argv[4], std::ios::binary | std::ios::trunc);
    file << out.str();
    file.close();
    if (!file) {
        std::fprintf(stderr, "vantor-pytext: cannot write %s\n", argv[4]);
        std::remove(argv[4]);
        return 1;
    }
    return 0;
}
