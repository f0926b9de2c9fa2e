/*
 * Passes each handle to the client library's function that releases its kind.
 */
#include "db/ClientHandles.h"

#include <mysql.h>

namespace tess {

void MysqlCloser::operator()(MYSQL* mysql) const
{
    mysql_close(mysql);
}

void ResultFreer::operator()(MYSQL_RES* result) const
{
    mysql_free_result(result);
}

} // namespace tess
