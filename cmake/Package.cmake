# The Debian package (cpack -G DEB): what cmake --install puts under /usr, with
# its dependencies worked out from the binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rirazo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client for the MOX object-storage service")
# The long description, kept within 80 columns as Debian's tools show it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "rirazo moves files and folders to and from MOX buckets: multipart uploads\n"
  "and ranged parallel downloads that resume after an interruption,\n"
  "server-side copies, sync of a folder with a bucket prefix, listings,\n"
  "presigned URLs and bucket settings (ACL, lifecycle, logging, storage class).\n"
  "\n"
  "The package also ships mox-emulator, a local MOX-compatible service to try\n"
  "rirazo against.")
set(RZ_PACKAGE_MAINTAINER "rirazo maintainers <maintainers@rirazo.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${RZ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RZ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# rirazo loads libcurl when it first sends a request and libcrypto (libssl3) on
# its first digest, so dpkg-shlibdeps cannot see them in the binary; its own
# findings are added to this. 7.85 brought the protocol-list options the
# exchange sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), libssl3 (>= 3.0.0)")
# The network tools that moxprobe runs; it reports without them, with less to say.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iputils-ping | ping, traceroute, bind9-dnsutils | dnsutils")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
