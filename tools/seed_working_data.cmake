# Lays the program's working data in the build tree: <build>/data, a real
# folder seeded from the shipped data/. A file the working copy lacks is
# copied; a file it has is kept as it is, so what the program wrote there
# (a structure file with the 3-D view's settings, a saved cluster) survives
# every rebuild and the shipped data/ is never written. To return to a
# shipped file, delete it from <build>/data and build again.
#   cmake -DSOURCE=<source>/data -DTARGET=<build>/data -P seed_working_data.cmake
if(NOT SOURCE OR NOT TARGET)
  message(FATAL_ERROR "seed_working_data.cmake needs SOURCE and TARGET")
endif()

# An older build tree linked <build>/data to the shipped folder: the link
# goes (the folder it named stays) and a real copy takes its place.
if(IS_SYMLINK "${TARGET}")
  file(REMOVE "${TARGET}")
endif()

file(GLOB_RECURSE shipped RELATIVE "${SOURCE}" LIST_DIRECTORIES false "${SOURCE}/*")
foreach(rel IN LISTS shipped)
  if(NOT EXISTS "${TARGET}/${rel}" AND NOT IS_SYMLINK "${TARGET}/${rel}")
    get_filename_component(folder "${TARGET}/${rel}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY "${SOURCE}/${rel}" DESTINATION "${folder}")
  endif()
endforeach()
