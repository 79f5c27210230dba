#include "editor/OdbcDataSources.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>

namespace corvane {

std::vector<std::string> OdbcDataSourceNames() {
  std::vector<std::string> names;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return names;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);

  for (SQLUSMALLINT first :
       {SQLUSMALLINT(SQL_FETCH_FIRST_SYSTEM), SQLUSMALLINT(SQL_FETCH_FIRST_USER)}) {
    SQLUSMALLINT direction = first;
    for (;;) {
      SQLCHAR name[SQL_MAX_DSN_LENGTH + 1 + 260] = {};
      SQLCHAR description[512] = {};
      SQLSMALLINT nameLength = 0;
      SQLSMALLINT descriptionLength = 0;
      const SQLRETURN rc = SQLDataSources(env, direction, name, sizeof name, &nameLength,
                                          description, sizeof description, &descriptionLength);
      if (!SQL_SUCCEEDED(rc)) break;
      direction = SQL_FETCH_NEXT;
      std::string dsn(reinterpret_cast<const char*>(name));
      if (!dsn.empty() && std::find(names.begin(), names.end(), dsn) == names.end()) {
        names.push_back(std::move(dsn));
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return names;
}

}  // namespace corvane
