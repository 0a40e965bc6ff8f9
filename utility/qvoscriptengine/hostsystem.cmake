# Host functions for programs, processes, services, resources and the system. They stand on the
# process utilities of utility/base.
target_sources(qvoscriptengine PRIVATE
  "${CMAKE_CURRENT_LIST_DIR}/hostprograms.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hostprocesses.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/hostsystem.h")
target_link_libraries(qvoscriptengine PUBLIC utility_base)
