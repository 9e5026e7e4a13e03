# The recording comparison is tried on the bundled speech sample.
target_compile_definitions(piecewise_match_test PRIVATE
  QV_SAMPLE_AMR="${PROJECT_SOURCE_DIR}/tools/sample/sample.amr")
