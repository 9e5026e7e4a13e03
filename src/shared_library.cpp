// The shared library is the core archive whole; see CMakeLists.txt.
