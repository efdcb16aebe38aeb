# Included at the end of platform/appleevents/CMakeLists.txt: the process
# that the transport's tests, macctl's tests and the round-trip benchmark
# talk to.
add_executable(ae_peer ${CMAKE_CURRENT_LIST_DIR}/tests/peer/AEPeer.cpp)
target_link_libraries(ae_peer PRIVATE platform_appleevents platform_eventloop platform_processes)
foreach(test appleevents_transport_tests appleevents_dying_peer_tests)
  if(TARGET ${test})
    add_dependencies(${test} ae_peer)
  endif()
endforeach()
