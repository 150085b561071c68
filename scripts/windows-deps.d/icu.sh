# shellcheck shell=bash disable=SC2034,SC2154
# Recipe sourced by scripts/windows-deps, which reads deb_source and runs build in the unpacked
# source with host, prefix, jobs and cmake_cross set.
# ICU: only its common library (case mapping carries its tables in code) and the stub data
# library it refers to, compiled straight from the sources: ICU's own cross build wants a native
# build of its tools and data first, which the bot does not use.
deb_source=icu
build() {
  local src=$PWD/source
  cat >sk-static.mk <<EOF
CXXFLAGS = -O2 -std=c++17 -DU_STATIC_IMPLEMENTATION -DU_ATTRIBUTE_DEPRECATED= -I$src/common
common := \$(patsubst $src/common/%.cpp,obj/common/%.o,\$(wildcard $src/common/*.cpp))
all: libicuuc.a libicudata.a
libicuuc.a: \$(common)
	\$(AR) rcs \$@ \$^
libicudata.a: obj/stubdata.o
	\$(AR) rcs \$@ \$^
obj/common/%.o: $src/common/%.cpp
	@mkdir -p \$(@D)
	\$(CXX) \$(CXXFLAGS) -DU_COMMON_IMPLEMENTATION -c \$< -o \$@
obj/stubdata.o: $src/stubdata/stubdata.cpp
	@mkdir -p \$(@D)
	\$(CXX) \$(CXXFLAGS) -c \$< -o \$@
EOF
  make -f sk-static.mk -j"$jobs"
  cp libicuuc.a libicudata.a "$prefix/lib/"
  mkdir -p "$prefix/include/unicode"
  cp "$src"/common/unicode/*.h "$prefix/include/unicode/"
}
