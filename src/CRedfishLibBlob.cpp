// CRedfishLib: blob-store commands sent with the operation word "yxgooey".
#include "CRedfishLib.h"

#include "CGlobal.h"

RetCode CRedfishLib::executeBlobOperation(QString command, QByteArray& out)
{
    Q_UNUSED(command);
    Q_UNUSED(out);
    // The blob command texts are not part of this build: say so rather than
    // let a caller take the missing output for success.
    CGlobal::log(CLogger::ERROR, __FILE__, __LINE__, QStringLiteral("Blob store commands are not supported by this build"));
    return 1;
}
