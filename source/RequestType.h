#pragma once

// Tags of the requests of an update run, as kept by the request object. 0: none yet.
enum RequestType
{
    REQUEST_UPDATE_INFORMATION = 2,
    REQUEST_FILE_LIST = 3,
    REQUEST_FILE = 4,
    REQUEST_FILE_SIGNATURE = 5,
};
