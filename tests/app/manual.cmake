# F1 in the real program opens the typeset manual.
zelvane_test(manual_program_test SOURCES manual_program_test.cpp LIBS zelvane_gui PkgConfig::ZELVANE_X11)
add_dependencies(manual_program_test zelvane)
if(TARGET manual)
  add_dependencies(manual_program_test manual)
endif()
target_compile_definitions(manual_program_test PRIVATE ZELVANE_PROGRAM="$<TARGET_FILE:zelvane>")
