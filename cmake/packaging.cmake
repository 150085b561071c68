# What an installed streamkeeper holds, and the Debian package made from it with CPack
# (scripts/package linux). The version is the project's own, set once in project().
#
# Installed under /usr: the bot and the simulator in bin/, the example settings in
# share/doc/streamkeeper/, and in share/streamkeeper/ the simulator's demo settings with a demo
# script that runs both against each other in a folder of the user's.

include(GNUInstallDirs)

install(TARGETS streamkeeper streamkeeper-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/config.example.ini ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/streamkeeper)
install(FILES ${CMAKE_SOURCE_DIR}/tools/chat-sim/demo-config.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/streamkeeper)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/linux/demo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/streamkeeper)

set(CPACK_PACKAGE_NAME streamkeeper)
set(CPACK_PACKAGE_VENDOR "streamkeeper")
set(CPACK_PACKAGE_CONTACT "streamkeeper maintainers <maintainers@users.noreply.c-seed-73a1881e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat bot for a streamer's channel on DLive")
set(CPACK_PACKAGE_DESCRIPTION
    "A console program the streamer runs for the length of a stream. It follows the channel's\n"
    "chat and answers as a moderator account: a loyalty-points economy, custom commands, a timed\n"
    "message, optional BASED token rewards on Steem, text-to-speech of chat and donations, a\n"
    "start-up tweet, and a local control room with a dashboard and stream overlays.\n"
    "streamkeeper-sim is a local chat-service simulator to rehearse with:\n"
    "/usr/share/streamkeeper/demo runs both against each other.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # streamkeeper_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the linked libraries (OpenSSL, ICU, libsecp256k1, libstdc++, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# espeak-ng is opened with dlopen() at the first spoken line, so dpkg-shlibdeps cannot see it.
# Speech is a setting (tts, ttsForDonations, off in the example): without the library the bot runs
# and stops at start-up only when speech is switched on, naming the library. Recommends, which
# apt installs by default, gives speech to every usual install and lets a machine without sound
# leave out espeak-ng's sound stack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libespeak-ng1, espeak-ng-data")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
