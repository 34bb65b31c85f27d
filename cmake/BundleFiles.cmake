# brondel_bundle_files(<out> <bundle> <binary>): the bundle's content files, relative to it and sorted:
# everything but its plug-in binary and what the plug-in writes beside itself while it runs (library
# databases "%08X%08X.afx", the hidden temporaries of atomic writes).
function(brondel_bundle_files out bundle binary)
  file(GLOB_RECURSE _files RELATIVE ${bundle} LIST_DIRECTORIES false ${bundle}/*)
  list(REMOVE_ITEM _files ${binary})
  list(FILTER _files EXCLUDE REGEX "(^|/)[0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F][0-9A-F]\\.afx$")
  list(FILTER _files EXCLUDE REGEX "(^|/)\\.[^/]*\\.tmp-[^/]*$")
  list(SORT _files)
  set(${out} ${_files} PARENT_SCOPE)
endfunction()
