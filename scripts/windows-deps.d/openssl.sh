# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# OpenSSL: libraries and headers only. The built-in certificate folder is a Linux path: the bot
# loads the Windows root store itself.
deb_source=openssl
build() {
  CC=gcc AR=ar RANLIB=ranlib ./Configure mingw64 no-shared no-tests no-module \
    --cross-compile-prefix="$host-" --prefix="$prefix" --libdir=lib CC=gcc-posix
  make -j"$jobs" build_libs
  make install_dev
}
