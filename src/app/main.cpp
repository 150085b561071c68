/*
 * Runs the bot and returns runBot's result as the exit status.
 */
#include "app/startup.h"

int main() {
  return sk::runBot();
}
