# The pointer rules fed with SDL events over a cabinet of real vobs.
zelvane_test(pointer_test SOURCES pointer_test.cpp LIBS zelvane_app)
