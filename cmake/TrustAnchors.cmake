# Compiles the trust anchors into the program: a small host tool turns
# data/mozilla-roots.pem (and VANDRELL_EXTRA_ROOTS, when given) into a C++
# source of DER bytes indexed by subject hash.
add_executable(make_trust_anchors ${CMAKE_SOURCE_DIR}/cmake/make_trust_anchors.cc)
target_link_libraries(make_trust_anchors PRIVATE OpenSSL::Crypto)

set(_anchor_inputs ${CMAKE_SOURCE_DIR}/data/mozilla-roots.pem)
if(VANDRELL_EXTRA_ROOTS)
  list(APPEND _anchor_inputs ${VANDRELL_EXTRA_ROOTS})
endif()
set(_anchor_source ${CMAKE_BINARY_DIR}/generated/trust_anchor_data.cc)
add_custom_command(
  OUTPUT ${_anchor_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND make_trust_anchors ${_anchor_source} ${_anchor_inputs}
  DEPENDS make_trust_anchors ${_anchor_inputs}
  COMMENT "Embedding the trust anchors"
  VERBATIM)
set(VANDRELL_GENERATED_SOURCES ${_anchor_source})
