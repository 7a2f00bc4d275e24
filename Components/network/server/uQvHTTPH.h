// Declarations of the HTTP server API under the names the server units use: each record
// and enumeration of the API with a T in front, pointer types with a P. Declarations
// only; the records themselves are the server layer's.
#pragma once

#include "Platform/httpapi/Http.h"

namespace qv {

using THTTPAPI_VERSION = HTTPAPI_VERSION;
using THTTP_VERSION = HTTP_VERSION;
using THTTP_VERB = HTTP_VERB;
using THTTP_HEADER_ID = HTTP_HEADER_ID;
using THTTP_KNOWN_HEADER = HTTP_KNOWN_HEADER;
using PHTTP_KNOWN_HEADER = HTTP_KNOWN_HEADER*;
using THTTP_UNKNOWN_HEADER = HTTP_UNKNOWN_HEADER;
using PHTTP_UNKNOWN_HEADER = HTTP_UNKNOWN_HEADER*;
using THTTP_REQUEST_HEADERS = HTTP_REQUEST_HEADERS;
using THTTP_RESPONSE_HEADERS = HTTP_RESPONSE_HEADERS;
using THTTP_COOKED_URL = HTTP_COOKED_URL;
using THTTP_TRANSPORT_ADDRESS = HTTP_TRANSPORT_ADDRESS;
using THTTP_DATA_CHUNK_TYPE = HTTP_DATA_CHUNK_TYPE;
using THTTP_BYTE_RANGE = HTTP_BYTE_RANGE;
using THTTP_DATA_CHUNK = HTTP_DATA_CHUNK;
using PHTTP_DATA_CHUNK = HTTP_DATA_CHUNK*;
using THTTP_REQUEST_V1 = HTTP_REQUEST_V1;
using THTTP_REQUEST_V2 = HTTP_REQUEST_V2;
using PHTTP_REQUEST_V2 = HTTP_REQUEST_V2*;
using THTTP_RESPONSE_V1 = HTTP_RESPONSE_V1;
using PHTTP_RESPONSE_V1 = HTTP_RESPONSE_V1*;
using THTTP_SERVER_PROPERTY = HTTP_SERVER_PROPERTY;
using THTTP_BINDING_INFO = HTTP_BINDING_INFO;
using THTTP_SERVICE_CONFIG_ID = HTTP_SERVICE_CONFIG_ID;
using THTTP_SERVICE_CONFIG_URLACL_SET = HTTP_SERVICE_CONFIG_URLACL_SET;
using THTTP_SERVICE_CONFIG_URLACL_QUERY = HTTP_SERVICE_CONFIG_URLACL_QUERY;
using THTTP_SERVICE_CONFIG_IP_LISTEN_PARAM = HTTP_SERVICE_CONFIG_IP_LISTEN_PARAM;
using THTTP_SERVICE_CONFIG_IP_LISTEN_QUERY = HTTP_SERVICE_CONFIG_IP_LISTEN_QUERY;
using THTTP_SERVICE_CONFIG_SSL_SET = HTTP_SERVICE_CONFIG_SSL_SET;
using THTTP_SERVICE_CONFIG_SSL_QUERY = HTTP_SERVICE_CONFIG_SSL_QUERY;
using TOVERLAPPED = OVERLAPPED;

// Entry points, bound by name.
using THttpInitialize = decltype(&HttpInitialize);
using THttpTerminate = decltype(&HttpTerminate);
using THttpCreateHttpHandle = decltype(&HttpCreateHttpHandle);
using THttpCreateServerSession = decltype(&HttpCreateServerSession);
using THttpCloseServerSession = decltype(&HttpCloseServerSession);
using THttpSetServerSessionProperty = decltype(&HttpSetServerSessionProperty);
using THttpCreateRequestQueue = decltype(&HttpCreateRequestQueue);
using THttpCloseRequestQueue = decltype(&HttpCloseRequestQueue);
using THttpCreateUrlGroup = decltype(&HttpCreateUrlGroup);
using THttpCloseUrlGroup = decltype(&HttpCloseUrlGroup);
using THttpAddUrlToUrlGroup = decltype(&HttpAddUrlToUrlGroup);
using THttpRemoveUrlFromUrlGroup = decltype(&HttpRemoveUrlFromUrlGroup);
using THttpSetUrlGroupProperty = decltype(&HttpSetUrlGroupProperty);
using THttpSetRequestQueueProperty = decltype(&HttpSetRequestQueueProperty);
using THttpQueryServiceConfiguration = decltype(&HttpQueryServiceConfiguration);
using THttpSetServiceConfiguration = decltype(&HttpSetServiceConfiguration);
using THttpDeleteServiceConfiguration = decltype(&HttpDeleteServiceConfiguration);
using THttpAddUrl = decltype(&HttpAddUrl);
using THttpRemoveUrl = decltype(&HttpRemoveUrl);
using THttpSendHttpResponse = decltype(&HttpSendHttpResponse);
using THttpSendResponseEntityBody = decltype(&HttpSendResponseEntityBody);
using THttpReceiveHttpRequest = decltype(&HttpReceiveHttpRequest);
using THttpReceiveRequestEntityBody = decltype(&HttpReceiveRequestEntityBody);
using THttpWaitForDemandStart = decltype(&HttpWaitForDemandStart);
using THttpWaitForDisconnect = decltype(&HttpWaitForDisconnect);
using THttpWaitForDisconnectEx = decltype(&HttpWaitForDisconnectEx);
using THttpCancelHttpRequest = decltype(&HttpCancelHttpRequest);

}  // namespace qv
