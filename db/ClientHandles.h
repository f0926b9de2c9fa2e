#pragma once

#include <memory>

typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;

namespace tess {

// Owners of the client library's handles: a connection closed with mysql_close, a result freed with
// mysql_free_result, once, whatever path leaves their scope.
struct MysqlCloser {
    void operator()(MYSQL* mysql) const;
};
struct ResultFreer {
    void operator()(MYSQL_RES* result) const;
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;
using ResultHandle = std::unique_ptr<MYSQL_RES, ResultFreer>;

} // namespace tess
