# Build-time settings of the product. Everything here is compiled into the binaries; nothing is read
# from the source tree at run time. The defaults are DEVELOPMENT values: a release build sets each one.

set(VORN_VERSION "0.3.0" CACHE STRING "Version text carried by both programs")
# PBKDF2 hash of the administrative password (vorn-agent hash-password). Empty: no password passes.
set(VORN_ADMIN_HASH "" CACHE STRING "Administrative password hash, 64 lowercase hex digits")
# DEVELOPMENT default: a loopback portal, so a development build never reaches a real one.
set(VORN_PORTAL_BASE "https://127.0.0.1:8443" CACHE STRING "Download portal base address")
# DEVELOPMENT defaults: the test signing certificate and release key under tests/fixtures.
# Fingerprint of tests/fixtures/assinatura/signer.pem (DEVELOPMENT value; see fingerprints.txt there).
set(VORN_ACCEPTED_FINGERPRINTS "b84750f1f310caec0a74357f6d36d528543f33fecd8dbec011fc30e7e8b07434" CACHE STRING "Accepted signer certificate SHA-256 fingerprints, comma separated")
set(VORN_EXPECTED_SIGNER "Vorn Test Signer" CACHE STRING "Expected signer common name")
# Public half of tests/fixtures/update/release-test.key (DEVELOPMENT value; see make-fixtures.sh there).
set(VORN_RELEASE_PUBKEY "mIX7KMzKDM6LiQxFH4BdZXVJ6kwIisV3Lra75OiQ0aM=" CACHE STRING "Release Ed25519 public key, base64")

option(VORN_BUILD_BENCH "Build the benchmarks" ON)

# Code signing of the installation packages and the programs they carry: the certificate (PEM), the
# certificates sent along with it (PEM, may be empty) and its private key. DEVELOPMENT defaults: the test
# signer under tests/fixtures/assinatura, the one the development fingerprint above accepts. A release sets
# all three, and may name an RFC 3161 timestamp server so the signatures outlive the certificate.
set(VORN_SIGN_CERT "${PROJECT_SOURCE_DIR}/tests/fixtures/assinatura/signer.pem" CACHE FILEPATH "Package signing certificate (PEM)")
set(VORN_SIGN_CHAIN "${PROJECT_SOURCE_DIR}/tests/fixtures/assinatura/ca.pem" CACHE FILEPATH "Certificates sent with the signing certificate (PEM)")
set(VORN_SIGN_KEY "${PROJECT_SOURCE_DIR}/tests/fixtures/assinatura/signer.key" CACHE FILEPATH "Package signing private key (PEM)")
set(VORN_SIGN_TIMESTAMP_URL "" CACHE STRING "Timestamp server for the Authenticode signatures, empty for none")
# The libFuzzer targets under tests/fuzz (clang only: the fuzz preset).
option(VORN_BUILD_FUZZ "Build the fuzz targets" OFF)
# A test hook of development builds: VornSuporte started with VORN_AUTOMACAO=1 lets WebKitWebDriver drive
# its window and gives its page a fake microphone (the window's end-to-end test). A release build (build
# type Release, or signed with a certificate other than the development one) is refused with it, and
# defaults to leaving it out.
set(vorn_dev_signer "${PROJECT_SOURCE_DIR}/tests/fixtures/assinatura/signer.pem")
if(CMAKE_BUILD_TYPE STREQUAL "Release" OR NOT VORN_SIGN_CERT STREQUAL vorn_dev_signer)
  set(vorn_release_build ON)
else()
  set(vorn_release_build OFF)
endif()
if(vorn_release_build)
  option(VORN_WINDOW_AUTOMATION "Let WebKitWebDriver drive the client's window (development builds only)" OFF)
else()
  option(VORN_WINDOW_AUTOMATION "Let WebKitWebDriver drive the client's window (development builds only)" ON)
endif()
if(VORN_WINDOW_AUTOMATION AND vorn_release_build)
  message(FATAL_ERROR "VORN_WINDOW_AUTOMATION is for development builds: a release build (build type Release "
                      "or a signing certificate of its own) must set it OFF")
endif()
