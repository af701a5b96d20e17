// gltf2to1._gltf2to1: the library's whole-model conversion for Python, bytes to bytes. The
// package around it (gltf2to1/__init__.py) adds the folder resolver and tileset runs.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <gltf2to1/Convert.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A Python str of UTF-8 bytes; a byte that is no UTF-8 becomes U+FFFD, so that no message
// raises an error of its own instead of the one it tells.
py::str Utf8Text(const std::string& text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

gltf2to1::Container ContainerNamed(const std::string& name) {
    if (name == "glb") return gltf2to1::Container::Glb;
    if (name == "b3dm") return gltf2to1::Container::B3dm;
    throw py::value_error("format must be \"glb\" or \"b3dm\", not \"" + name + "\"");
}

// Runs a Python resolver, uri -> bytes, for the library: what it raises becomes the message
// of a failed read, which the library reports with the URI. The callable is held by pointer:
// the caller's reference keeps it alive, and copies of the function made while the library
// runs without the interpreter's lock must not touch its reference count.
gltf2to1::ResourceResolver PythonResolver(const py::object& resolver) {
    if (resolver.is_none()) return nullptr;
    PyObject* const callable = resolver.ptr();
    return [callable](const std::string& uri, std::vector<unsigned char>& bytes, std::string& error) {
        py::gil_scoped_acquire gil;
        try {
            const py::object result = py::handle(callable)(Utf8Text(uri));
            if (!PyBytes_Check(result.ptr())) throw py::cast_error();
            char* data = nullptr;
            Py_ssize_t length = 0;
            if (PyBytes_AsStringAndSize(result.ptr(), &data, &length) != 0) throw py::error_already_set();
            bytes.assign(data, data + length);
            return true;
        } catch (py::error_already_set& raised) {
            error = py::str(raised.value()).cast<std::string>();
            if (error.empty()) error = py::str(raised.type().attr("__name__")).cast<std::string>();
            return false;
        } catch (const py::cast_error&) {
            error = "the resolver returned something other than bytes";
            return false;
        }
    };
}

py::bytes ConvertBytes(const py::bytes& data, const std::string& format, const std::string& prefix, bool embedImages,
                       const py::object& resolver, const py::object& error) {
    char* bytes = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &length) != 0) throw py::error_already_set();
    gltf2to1::ConvertOptions options;
    options.m_output = ContainerNamed(format);
    options.m_strPrefix = prefix;
    options.m_bEmbedImages = embedImages;
    const gltf2to1::ResourceResolver resolve = PythonResolver(resolver);
    gltf2to1::ConvertResult result;
    {
        // `data` stays alive and unchanged (bytes are immutable) while other threads run.
        py::gil_scoped_release released;
        result = gltf2to1::Convert(reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(length), options,
                                   resolve);
    }
    if (!result) {
        PyErr_SetObject(error.ptr(), Utf8Text(result.m_strMessage).ptr());
        throw py::error_already_set();
    }
    return py::bytes(reinterpret_cast<const char*>(result.m_bytes.data()), result.m_bytes.size());
}

}  // namespace

PYBIND11_MODULE(_gltf2to1, module) {
    module.doc() = "The gltf2to1 library's whole-model conversion; use the gltf2to1 package.";
    module.def("convert", &ConvertBytes, py::arg("data"), py::arg("format"), py::arg("prefix"),
               py::arg("embed_images"), py::arg("resolver"), py::arg("error"),
               "Converts the model or tile in `data`; raises `error` with the library's message.");
}
