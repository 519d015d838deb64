// The request text and the reply parser of the local transport.
#include "DebugPrint.h"
#include "redfish_Errors.h"
#include "redfish_LocalTransport.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace redfish {

namespace {

// Converts between request or reply objects and the plain HTTP/1.1 text that the local transport
// exchanges. Building is a single pass over the request. Parsing goes from status line to headers
// to body, with one position moving through the bytes, and fills the response only once the
// headers have been accepted.
typedef ustl::better_string<char> string;

// The line from position to its end; position moves past the line break
// (LF, CR, or CR LF) or to the end of the bytes.
void NextLine(const char* data, std::size_t length, std::size_t& position, std::size_t& start,
              std::size_t& end)
{
    start = position;
    while (position < length && data[position] != '\n' && data[position] != '\r')
        ++position;
    end = position;
    if (position < length) {
        // CR LF counts as one break. Taken as two, it would show an empty line after each header
        // line and end the headers early.
        if (data[position] == '\r' && position + 1 < length && data[position + 1] == '\n')
            ++position;
        ++position;
    }
}

int Malformed(const char* why)
{
    if (_DebugPrintEnabled(2))
        _DebugPrint("redfish::LocalTransport::ParseHttpResponse: %s\n", why);
    return REDFISH_INVALID_DATA;
}

} // namespace

string LocalTransport::CreateHttpRequest(const Request& request)
{
    // The 32 covers the blank, the version with its line break and the final empty line, 14 bytes
    // together; the 4 per header are ": " and CR LF.
    std::size_t room = request.method.size() + request.path.size() + 32 + request.body.size();
    for (const yxsrv::HttpHeader& h : request.headers)
        room += h.first.size() + h.second.size() + 4;
    string text;
    text.reserve(room);
    for (std::size_t i = 0; i < request.method.size(); ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(request.method[i])));
        text.append(&c, 1);
    }
    text.append(" ", 1);
    text.append(request.path);
    text.append(" HTTP/1.1\r\n", 11);
    for (const yxsrv::HttpHeader& h : request.headers) {
        text.append(h.first);
        text.append(": ", 2);
        text.append(h.second);
        text.append("\r\n", 2);
    }
    text.append("\r\n", 2);
    text.append(request.body);
    return text;
}

int LocalTransport::ParseHttpResponse(const void* bytes, std::size_t length, Response* response)
{
    // A malformed reply thus leaves an empty response with REDFISH_INVALID_DATA, not fields of an
    // earlier exchange.
    response->Clear();
    response->result = REDFISH_INVALID_DATA;
    const char* data = static_cast<const char*>(bytes);
    if (data == nullptr)
        length = 0;

    if (length < 9 || std::memcmp(data, "HTTP/1.1 ", 9) != 0)
        return Malformed("Doesn't begin with HTTP/1.1");

    int status = 0;
    std::size_t position = 9;
    // Reads up to four digits so that an overlong code is noticed: "2000" exceeds 999 and is
    // refused, as are "20" and a missing number.
    for (std::size_t i = 0; i < 4 && position < length && std::isdigit(static_cast<unsigned char>(data[position]));
         ++i, ++position)
        status = status * 10 + (data[position] - '0');
    if (status < 100 || status > 999)
        return Malformed("Invalid status code");

    // In "HTTP/1.1 200 OK" the digits end at 12, the blank there is skipped and the status text is
    // "OK".
    if (position < length && position < 13 && data[position] == ' ')
        ++position;
    std::size_t start, end;
    NextLine(data, length, position, start, end);
    string statusText(data + start, end - start);

    yxsrv::HttpHeaders headers;
    bool emptyLine = false;
    while (position < length) {
        NextLine(data, length, position, start, end);
        if (start == end) {
            emptyLine = true;
            break;
        }
        const void* colon = std::memchr(data + start, ':', end - start);
        if (colon == nullptr)
            return Malformed("Header line has no colon");
        std::size_t at = std::size_t(static_cast<const char*>(colon) - data);
        string name(data + start, at - start);
        string value(data + at + 1, end - at - 1);
        // A repeated name keeps its last value, except cookies, which are all kept. AddHeader also
        // drops the blanks after the colon.
        headers.AddHeader(name.c_str(), value.c_str(), true);
    }
    if (headers.empty())
        return Malformed("No headers found");

    response->statusCode = status;
    response->statusText = statusText;
    response->headers = std::move(headers);
    // Position now stands on the first body byte. Without an empty line the reply ended within its
    // headers and the body stays empty.
    if (emptyLine)
        response->body.assign(data + position, length - position);
    response->result = REDFISH_OK;
    return REDFISH_OK;
}

} // namespace redfish
