# SPDX-License-Identifier: ISC
#
# Writes a release into one directory: the source tarball, the Arch Linux
# recipe (PKGBUILD) with the tarball's checksum in it, a static binary's
# tarball for every musl triplet of cmake/arches.txt, and SHA256SUMS over
# them all.  Each static binary is built here where its toolchain is
# installed; where it is not (riscv64's, whose musl Debian 12 lacks), its
# tarball is taken from STATIC_DIR, where one built on the Debian release
# the table names waits (.ci/debian trixie leaves it in build-trixie/).
# A triplet with neither is left out, with what would bring it.
#
#   cmake -DSOURCE=DIR -DBINARY=DIR -DVERSION=X.Y.Z -DTARBALL=FILE \
#       -DOUTPUT=DIR [-DSTATIC_DIR=DIR] -P release.cmake
include("${CMAKE_CURRENT_LIST_DIR}/musltargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/static.cmake")

file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
file(COPY "${TARBALL}" DESTINATION "${OUTPUT}")

# The recipe in the source skips the checksum (it cannot name the checksum
# of a tarball that holds it); the release's copy names it.
file(SHA256 "${TARBALL}" tarball_sha256)
file(READ "${SOURCE}/packaging/PKGBUILD" pkgbuild)
string(REPLACE "sha256sums=('SKIP')" "sha256sums=('${tarball_sha256}')" released "${pkgbuild}")
if(released STREQUAL pkgbuild)
  message(FATAL_ERROR "packaging/PKGBUILD has no sha256sums=('SKIP') to fill in")
endif()
file(WRITE "${OUTPUT}/PKGBUILD" "${released}")

# A tarball built elsewhere must be of the commit checked out here, not one
# left from an earlier build of the same version: mailfolders_static()
# gives each of its files the commit's time.
function(mailfolders_check_commit tarball name)
  mailfolders_epoch("${SOURCE}" epoch)
  set(unpacked "${BINARY}/release-check")
  file(REMOVE_RECURSE "${unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${tarball}" DESTINATION "${unpacked}")
  file(TIMESTAMP "${unpacked}/${name}/mailfolders" packed "%s" UTC)
  file(REMOVE_RECURSE "${unpacked}")
  if(NOT packed STREQUAL epoch)
    message(FATAL_ERROR "static tarball of another commit: ${tarball}: its "
      "files' time is ${packed}, this commit's ${epoch}; build it anew")
  endif()
endfunction()

mailfolders_musl_triplets(triplets)
set(left "")
foreach(triplet IN LISTS triplets)
  mailfolders_musl_target(${triplet} arch gnu release)
  mailfolders_musl_compiler(${triplet} compiler)
  find_program(MAILFOLDERS_CXX_${triplet} ${compiler})
  if(MAILFOLDERS_CXX_${triplet} AND EXISTS "/usr/lib/${triplet}/libc.a")
    mailfolders_static("${SOURCE}" "${BINARY}/static-${triplet}" ${triplet} ${VERSION} "${OUTPUT}")
    continue()
  endif()
  set(prebuilt "${STATIC_DIR}/mailfolders-${VERSION}-${triplet}.tar.gz")
  if(STATIC_DIR AND EXISTS "${prebuilt}")
    mailfolders_check_commit("${prebuilt}" "mailfolders-${VERSION}-${triplet}")
    file(COPY "${prebuilt}" DESTINATION "${OUTPUT}")
    message(STATUS "Took ${prebuilt}")
    continue()
  endif()
  if(compiler STREQUAL g++)
    set(packages "apt-get install g++ musl-tools")
  else()
    set(packages "dpkg --add-architecture ${arch}; apt-get install g++-${gnu} musl-dev:${arch}")
  endif()
  message("release: ${triplet} (${arch}) left out: its toolchain is missing"
    " (Debian ${release}: ${packages}), and MAILFOLDERS_STATIC_DIR"
    " holds no mailfolders-${VERSION}-${triplet}.tar.gz built there")
  list(APPEND left ${triplet})
endforeach()

# In the format sha256sum -c reads: the hash, two spaces, the name.
file(GLOB files RELATIVE "${OUTPUT}" "${OUTPUT}/*")
list(SORT files)
set(sums "")
foreach(name IN LISTS files)
  file(SHA256 "${OUTPUT}/${name}" hash)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}/SHA256SUMS" "${sums}")
list(LENGTH files n)
message(STATUS "Wrote ${OUTPUT}: ${n} files and SHA256SUMS")
if(left)
  string(REPLACE ";" ", " left "${left}")
  message(STATUS "Left out: ${left}")
endif()
