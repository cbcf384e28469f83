# The script bridge against the real boot script.
zelvane_test(bridge_test SOURCES bridge_call_test.cpp LIBS zelvane_app)
