# What a Windows build adds to the libraries found in CMakeLists.txt: every library is static
# from scripts/windows-deps' prefix, and brings the Windows system libraries it calls.

# Windows 10 and later; Asio's and the bot's Windows calls are declared for it.
# windows.h without min/max macros or winsock.h (Asio includes winsock2.h).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Boost 1.74's error categories are header-only with this; no Boost library is cross-built.
# Asio's coroutine support (unused) misses an include of <utility> with mingw-w64's libstdc++.
add_compile_definitions(BOOST_ERROR_CODE_HEADER_ONLY BOOST_ASIO_DISABLE_CO_AWAIT)
# Asio's sockets.
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

# OpenSSL built with no-shared: its system calls (sockets, the certificate store, the random source).
foreach(lib OpenSSL::Crypto OpenSSL::SSL)
  set_property(TARGET ${lib} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt
                                                                       advapi32 user32)
endforeach()

# ICU's common library alone, with the stub data library: lower-casing needs no data file.
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

# GCC 12 warns falsely of overlapping copies in libstdc++'s `"text" + std::string&&` when it
# inlines deeply (GCC bug 105329); the optimised cross-build shows it in files that only concatenate.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
