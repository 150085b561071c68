# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# GoogleTest and GoogleMock: the unit tests' framework.
deb_source=googletest
build() {
  cmake_cross -S . -B build -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  cmake --build build -j"$jobs"
  cmake --install build
}
