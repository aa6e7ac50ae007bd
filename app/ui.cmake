# qm_ui: the application's views (app/**/ui/), over the GTK layer and the
# kit's drawing pieces. Included by the first folder whose ui/ needs it;
# app/CMakeLists.txt adds ui/ folders only once this target exists.
if(NOT TARGET qm_ui AND TARGET qm_platform_gtk)
  add_library(qm_ui STATIC)
  # vkmenukit_ui is defined later (menukit/ is added after app/); CMake
  # resolves the name when it generates.
  target_link_libraries(qm_ui PUBLIC qm_core qm_platform_gtk vkmenukit_ui)
endif()
