# The transfer benchmark of the AWS layer: built with the layer, run by bench/aws_transfer.sh,
# never by ctest.
if(KEL_BENCH)
  add_executable(aws_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/aws_transfer.cpp)
  target_link_libraries(aws_transfer_bench PRIVATE kel_aws)
endif()
