#pragma once
// How one state file is named, read, defaulted, written and reported. Each feature defines the
// kinds of the files it owns beside its format (timers/timers_file.h, ...); app/state_file_list.h
// lists them all.
#include <string>

#include "store/file_env.h"

namespace sk {

struct BotState;

struct StateFileKind {
  const char* name;
  const char* holds;  // what the file holds, for the docs and the backup lists
  const char* loadedLine;
  const char* notLoadedLine;
  const char* notSavedLine;  // nullptr: the failure's description is the line
  // Installs the table only on success; otherwise says what is wrong and where.
  bool (*read)(const std::string& text, BotState& state, std::string& problem);
  void (*installDefault)(BotState& state);
  const char* defaultTable;  // what the run has instead of a file that did not load
  // Writes the file's content. Called on the saving thread; a kind whose table may be saved from
  // another thread than its changes' (commandSettings.txt) takes the table's lock itself.
  FileStatus (*write)(WritableFile& file, const BotState& state);
  // No line for a file that is not there: a feature the streamer may never use leaves the
  // start-up report as it was.
  bool quietWhenMissing = false;
  // Called for a file that is there but does not load, after installDefault; non-null: the
  // file's default is too open to run on (settings that restrict), so the run holds back
  // instead and never replaces the file.
  void (*holdBack)(BotState& state) = nullptr;
};

}  // namespace sk
