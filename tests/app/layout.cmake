# The boot script's layouts, styles, textures and shaders: against the
# module code offline, and the whole cabinet drawn under Xvfb.
zelvane_test(app_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_test.cpp
  LIBS zelvane_app zelvane_gui zelvane_modules zelvane_engine zarn_vm zarn_reader zarn_core)

zelvane_test(app_layout_look_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/layout_look_test.cpp
  LIBS zelvane_app zelvane_gui zelvane_modules zelvane_engine zarn_vm zarn_reader zarn_core)
target_compile_definitions(app_layout_look_test PRIVATE
  ZELVANE_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
