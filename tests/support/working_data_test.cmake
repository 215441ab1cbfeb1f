# The working data laid by the build (tools/seed_working_data.cmake): a real
# folder seeded from the shipped data, whose changed files a later build
# keeps, whose missing files it lays again, and which replaces a link to the
# shipped folder without touching that folder.
#   cmake -DSOURCE=<source>/data -DSEED=<source>/tools/seed_working_data.cmake -DSCRATCH=<dir> -P working_data_test.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/shipped/Crystal")
file(WRITE "${SCRATCH}/shipped/Crystal/Si.txt" "shipped Si\n")
file(WRITE "${SCRATCH}/shipped/Crystal/Au.txt" "shipped Au\n")
file(WRITE "${SCRATCH}/shipped/top.bmp" "BM\n")
set(work "${SCRATCH}/build/data")

function(seed)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SCRATCH}/shipped -DTARGET=${work} -P ${SEED}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "seeding failed: ${rc}")
  endif()
endfunction()

function(expect_file path text)
  file(READ "${path}" got)
  if(NOT got STREQUAL text)
    message(FATAL_ERROR "${path}: expected '${text}', got '${got}'")
  endif()
endfunction()

# A build tree of before: the working data a link to the shipped folder.
file(MAKE_DIRECTORY "${SCRATCH}/build")
file(CREATE_LINK "${SCRATCH}/shipped" "${work}" SYMBOLIC)
seed()
if(IS_SYMLINK "${work}" OR NOT IS_DIRECTORY "${work}")
  message(FATAL_ERROR "the working data are no folder of their own")
endif()
expect_file("${SCRATCH}/shipped/Crystal/Si.txt" "shipped Si\n")
expect_file("${work}/Crystal/Si.txt" "shipped Si\n")
expect_file("${work}/top.bmp" "BM\n")

# The program writes into its working data; the shipped file stays.
file(WRITE "${work}/Crystal/Si.txt" "shipped Si\n3D Viewer\n")
file(REMOVE "${work}/Crystal/Au.txt")
seed()
expect_file("${work}/Crystal/Si.txt" "shipped Si\n3D Viewer\n")
expect_file("${work}/Crystal/Au.txt" "shipped Au\n")
expect_file("${SCRATCH}/shipped/Crystal/Si.txt" "shipped Si\n")

# The real shipped data are laid whole.
file(REMOVE_RECURSE "${SCRATCH}/real")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${SOURCE} -DTARGET=${SCRATCH}/real -P ${SEED} RESULT_VARIABLE rc)
file(GLOB_RECURSE shipped RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
foreach(rel IN LISTS shipped)
  if(NOT EXISTS "${SCRATCH}/real/${rel}")
    message(FATAL_ERROR "not laid: ${rel}")
  endif()
endforeach()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "working data: seeded, kept and laid again as they should")
