# Run by CPack after the install into its staging tree and before the archive is made: strips
# the programs of debugging symbols and of the .comment and .note sections, as Debian's own
# packages are stripped.
file(GLOB_RECURSE programs LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
if(NOT programs)
  message(FATAL_ERROR "strip.cmake: no programs under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program ${programs})
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                          --strip-unneeded ${program} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip.cmake: strip failed on ${program}")
  endif()
endforeach()
