# The script bridge against the real boot script.
zelvane_test(bridge_test SOURCES bridge_call_test.cpp LIBS zelvane_app)
zelvane_test(bridge_voice_test SOURCES bridge_voice_test.cpp LIBS zelvane_app zelvane_modules zelvane_engine)
zelvane_test(bridge_slots_test SOURCES bridge_slots_test.cpp LIBS zelvane_app)
zelvane_test(bridge_data_test SOURCES bridge_data_test.cpp LIBS zelvane_app)
zelvane_test(bridge_deep_test SOURCES bridge_deep_test.cpp LIBS zelvane_app)
