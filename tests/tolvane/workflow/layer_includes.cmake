# The workflow's layers refuse includes that run the wrong way.
#
# For each layer, a scratch copy of one of its own sources compiles with that
# layer's include flags alone (so the flags are the real ones), and the same
# copy with one planted include of a layer it does not link, or of the
# store's private SQL helpers, fails on that include. A layer that starts to
# link a higher one, or an include root that reaches past its folder, makes a
# planted include resolve and this test fail.
#
# cmake -DCONFIG=<generated flags> -DSOURCE_DIR=<tolvane/workflow> -DSCRATCH=<dir> -P layer_includes.cmake

include(${CONFIG})  # compiler, and tolvane_<layer>_includes / _definitions per layer
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

set(failures "")

function(compile layer source planted out_result out_output)
  get_filename_component(name ${source} NAME_WE)
  set(scratch ${SCRATCH}/${layer}_${name})
  if(planted)
    string(MAKE_C_IDENTIFIER ${planted} tag)
    string(APPEND scratch _${tag})
  endif()
  string(APPEND scratch .cpp)
  file(READ ${SOURCE_DIR}/${source} text)
  if(planted)
    set(text "#include \"${planted}\"\n${text}")
  endif()
  file(WRITE ${scratch} "${text}")
  set(args -std=c++20 -fsyntax-only)
  foreach(dir IN LISTS tolvane_${layer}_includes)
    if(dir)
      list(APPEND args -I${dir})
    endif()
  endforeach()
  foreach(def IN LISTS tolvane_${layer}_definitions)
    if(def)
      list(APPEND args -D${def})
    endif()
  endforeach()
  execute_process(COMMAND ${compiler} ${args} ${scratch}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# layer | one of its sources | headers it must not reach
set(cases
  "user|user/recent_files.cpp|sensor_kinds.h,firmware_file.h,run_report.h,run_store.h,run_plan.h"
  "sensors|sensors/sensor_query.cpp|atomic_file.h,firmware_file.h,run_report.h,run_store.h,tickable.h"
  "firmware|firmware/firmware_policy.cpp|atomic_file.h,run_report.h,run_store.h,update_run.h"
  "report|report/run_report.cpp|run_store.h,store_sql.h,run_plan.h,update_rules.h"
  "store|store/store_queries.cpp|run_plan.h,tickable.h,update_run.h"
  "run|run/tickable.cpp|store_sql.h,store_busy.h,main_frame.h,cli/exit_status.h")

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 layer)
  list(GET fields 1 source)
  list(SUBLIST fields 2 -1 forbidden)
  string(REPLACE "," ";" forbidden "${forbidden}")

  compile(${layer} ${source} "" result output)
  if(NOT result EQUAL 0)
    list(APPEND failures "${layer}: ${source} does not compile with its own layer's flags:\n${output}")
    continue()
  endif()
  foreach(header IN LISTS forbidden)
    compile(${layer} ${source} ${header} result output)
    if(result EQUAL 0)
      list(APPEND failures "${layer}: a planted include of ${header} compiled")
    elseif(NOT output MATCHES "${header}: No such file or directory")
      list(APPEND failures "${layer}: a planted include of ${header} failed for another reason:\n${output}")
    endif()
  endforeach()
endforeach()

# An include root keeps nothing out that a relative path reaches.
file(GLOB_RECURSE layer_files ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
foreach(path IN LISTS layer_files)
  file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*(\\.\\./|/)")
  if(lines)
    list(APPEND failures "${path} includes by a path: ${lines}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "every layer refuses the planted includes")
