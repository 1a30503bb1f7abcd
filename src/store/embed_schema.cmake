# Writes OUT, a C++ file holding sql/schema.sql and the numbered upgrade steps
# of sql/upgrade/ as text (store/schema.h), so every program carries the
# schema it was built for. Run at build time whenever one of them changes.
file(GLOB steps RELATIVE ${SQL_DIR}/upgrade ${SQL_DIR}/upgrade/*.sql)
list(SORT steps)
set(delimiter "ksl_sql")
file(READ ${SQL_DIR}/schema.sql schema)
set(body "// Generated from sql/ by embed_schema.cmake; do not edit.\n#include \"store/schema.h\"\n\nnamespace ksl::store {\n\n")
string(APPEND body "std::string_view SchemaSql() {\n  return R\"${delimiter}(${schema})${delimiter}\";\n}\n\n")
string(APPEND body "const std::vector<SchemaStepText>& SchemaStepTexts() {\n  static const std::vector<SchemaStepText> steps = {\n")
foreach(name IN LISTS steps)
  file(READ ${SQL_DIR}/upgrade/${name} text)
  string(APPEND body "      {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
string(APPEND body "  };\n  return steps;\n}\n\n}  // namespace ksl::store\n")
file(WRITE ${OUT} "${body}")
