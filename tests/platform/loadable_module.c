/* A tiny shared library for the module loader test, built twice with different markers. */
__attribute__((visibility("default"))) int ql_loadable_marker(void) { return QL_LOADABLE_MARKER; }
