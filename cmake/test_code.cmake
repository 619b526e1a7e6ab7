# What scripts/check-test-code.py reads of the build to find test code in the targets it delivers:
# every target's kind, folder, mark, sources, links and include folders.

# velotrix_mark_test_code(<target>...)
# Marks targets as test code, which the check leaves alone: the tests and the benchmarks (marked by
# velotrix_add_test and velotrix_add_bench) and test programs whose sources are not in a testing/
# folder. A target whose sources all lie in testing/ folders or in bench/ is test code unmarked.
function(velotrix_mark_test_code)
  set_target_properties(${ARGN} PROPERTIES VELOTRIX_TEST_CODE ON)
endfunction()

# velotrix_write_target_manifest()
# Writes <build>/velotrix-targets.txt now (the source tree's folder, then each target's kind,
# folder, mark, and its sources and links as they were given) and <build>/velotrix-target-includes.txt at generation (the include
# folders its sources see, those of the targets it links included). Called once, after the last
# folder.
function(velotrix_write_target_manifest)
  set(folders ${CMAKE_SOURCE_DIR})
  set(targetsText "root\t${CMAKE_SOURCE_DIR}\n\n")
  set(includesText "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|(STATIC|SHARED|MODULE|OBJECT|INTERFACE)_LIBRARY)$")
        continue()
      endif()
      get_target_property(sourceDir ${target} SOURCE_DIR)
      get_target_property(testCode ${target} VELOTRIX_TEST_CODE)
      string(APPEND targetsText
        "target\t${target}\ntype\t${type}\nsource_dir\t${sourceDir}\ntest_code\t${testCode}\n")
      foreach(property SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values ${target} ${property})
        if(property STREQUAL "SOURCES")
          set(key source)
        else()
          set(key link)
        endif()
        if(values)
          foreach(value IN LISTS values)
            string(APPEND targetsText "${key}\t${value}\n")
          endforeach()
        endif()
      endforeach()
      string(APPEND targetsText "\n")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        string(APPEND includesText "target\t${target}\ninclude\t"
          "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\ninclude\t>\n\n")
      endif()
    endforeach()
  endwhile()
  file(WRITE ${CMAKE_BINARY_DIR}/velotrix-targets.txt "${targetsText}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velotrix-target-includes.txt CONTENT "${includesText}")
endfunction()
