# Run with cmake -P: copies the page's script libraries out of node_modules into OUT.
# jQuery 1.8.3's npm package holds the browser build inside a Node wrapper: the library
# is the text from its banner comment up to the wrapper's noConflict call.
file(MAKE_DIRECTORY ${OUT})
file(READ ${NODE_MODULES}/jquery/lib/node-jquery.js wrapped)
string(FIND "${wrapped}" "/*!\n * jQuery JavaScript Library v1.8.3" begin)
string(FIND "${wrapped}" "window.jQuery.noConflict();" end REVERSE)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "jQuery 1.8.3 not found in ${NODE_MODULES}/jquery/lib/node-jquery.js")
endif()
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${wrapped}" ${begin} ${length} jquery)
file(WRITE ${OUT}/jquery-1.8.3.js "${jquery}")
configure_file(${NODE_MODULES}/jquery-json/dist/jquery.json.min.js ${OUT}/jquery.json.min.js COPYONLY)
configure_file(${NODE_MODULES}/json-js/json2.js ${OUT}/json2.js COPYONLY)
configure_file(${NODE_MODULES}/crypto-js/crypto-js.js ${OUT}/crypto-js.js COPYONLY)
