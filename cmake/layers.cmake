# The dependency rule between the source folders, written once. Each entry is
#   <folder> <library> [<folder it may include> ...]
# A folder may include its own headers and those of the folders listed for it, and its library
# links theirs; nothing else. Read by CMakeLists.txt (the libraries and their link lines),
# tests/CMakeLists.txt (the libraries a test file needs, from its includes) and
# cmake/check_layers.cmake (the test "layers", over every #include "..." line under src/).
# app, the composition root, may include every folder.
set(SK_LAYERS
  "util sk_util"
  "store sk_store util"
  "config sk_config store util"
  "core sk_core config store util"
  "loop sk_loop core config store util"
  "net sk_net core config store util"
  "providers/dlive sk_dlive net core config store util"
  "providers/twitter sk_twitter net core config store util"
  "providers/steem sk_steem net core config store util"
  "speech/engines sk_speech_engines core config store util"
  "speech sk_speech core config store util"
  "commands sk_commands providers/dlive core config store util"
  "timers sk_timers core config store util"
  "points sk_points core config store util"
  "tokens sk_tokens core config store util"
  "events sk_events core config store util"
  "control/server sk_control_server net core config store util"
  "control/room sk_control_room control/server commands timers points providers/dlive net loop core config store util"
  "app sk_app *")

# A feature's state header (<feature>/<name>_state.h in these folders) is the feature's model:
# plain data that includes only util, so that core's BotState may hold it (as a Part) without
# core knowing the feature. Core may include exactly these headers of the features.
set(SK_FEATURE_FOLDERS commands timers points tokens events)

# Sets sk_layer_folders, and for each folder F: sk_layer_library_F and sk_layer_allowed_F.
set(sk_layer_folders "")
foreach(entry ${SK_LAYERS})
  string(REPLACE " " ";" fields "${entry}")
  list(POP_FRONT fields folder library)
  list(APPEND sk_layer_folders ${folder})
  set(sk_layer_library_${folder} ${library})
  set(sk_layer_allowed_${folder} ${folder} ${fields})
endforeach()

# The libraries a folder's library links: those of the folders it may include.
function(sk_layer_links folder out)
  set(libs "")
  foreach(allowed ${sk_layer_allowed_${folder}})
    if(NOT allowed STREQUAL folder AND NOT allowed STREQUAL "*")
      list(APPEND libs ${sk_layer_library_${allowed}})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# The rule, one line per folder, as the test "layers" prints it.
function(sk_print_layers)
  foreach(folder ${sk_layer_folders})
    list(JOIN sk_layer_allowed_${folder} ", " allowed)
    message("  ${folder} -> ${allowed}")
  endforeach()
endfunction()
