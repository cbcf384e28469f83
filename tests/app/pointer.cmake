# The pointer rules fed with SDL events over a cabinet of real vobs.
zelvane_test(pointer_test SOURCES pointer_test.cpp LIBS zelvane_app)

# The patch requesters over a real folder tree; the calls they make out are
# recorded by the test, so the requester's code is built in on its own.
zelvane_test(req_test SOURCES req_test.cpp ${PROJECT_SOURCE_DIR}/app/requester.cpp LIBS zelvane_gui)
