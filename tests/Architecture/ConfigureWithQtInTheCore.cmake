# Configures SOURCE in BINARY with Qt linked into TesselPeriod, which the
# model links: the configure must fail, naming the chain from the model.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR} -DVELDRANE_TESTS=OFF -DVELDRANE_BENCH=OFF
          -DVELDRANE_QT_INTO_CORE=TesselPeriod
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
file(REMOVE_RECURSE ${BINARY})
if(result EQUAL 0)
  message(FATAL_ERROR "the configure passed with Qt linked into TesselPeriod:\n${output}")
endif()
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(NOT output MATCHES "TesselModel belongs to the core that knows nothing of Qt, but links it: TesselModel -> TesselPeriod -> Qt6::Core")
  message(FATAL_ERROR "the configure failed for another reason:\n${output}")
endif()
