# The Debian package, made by CPack's DEB generator from the install rules
# (`tools/velmora package` configures a release build with the prefix /usr
# and runs cpack). Its dependencies come from the shared libraries the
# programs actually link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Ostrell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DV capture and play-out over FireWire")
# The synopsis is the summary above; CPack indents these lines and writes
# the empty line as the paragraph break.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vmdvcap captures the DV stream of a camcorder or deck on the IEEE 1394
(FireWire) bus into DV AVI files, with a live preview, still pictures, a
remote control of the tape transport and a tape-health report of every
file. vmdvout plays DV AVI files out to a camcorder or deck in record mode.
vmdv2avi converts raw DV streams, recovers damaged files, writes
tape-health reports and merges several passes of one worn tape.

A udev rule gives the members of the group video and the user at the seat
access to the FireWire devices, so that the programs run without root.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ostrell <velmora@ostrell.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs run FFmpeg's tools only in the tests; udev applies the rule.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst;${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Everything is installed below the staging directory, also a destination
# given as an absolute path: cpack must never write into the running system.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
include(CPack)
