#include "qrcode.h"

#ifdef UPDATER_HAVE_QRENCODE
#include <qrencode.h>
#endif

#include <memory>

bool QrCode::available()
{
#ifdef UPDATER_HAVE_QRENCODE
    return true;
#else
    return false;
#endif
}

QrCode QrCode::encode(const QByteArray &text)
{
    QrCode code;
#ifdef UPDATER_HAVE_QRENCODE
    // Version 0: the smallest that holds the text.
    const std::unique_ptr<QRcode, void (*)(QRcode *)> made(
        QRcode_encodeData(int(text.size()), reinterpret_cast<const unsigned char *>(text.data()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!made)
        return code;
    code.m_width = made->width;
    code.m_modules.resize(made->width * made->width);
    // Bit 0 of each byte is the module's colour; the others say what the module is part of.
    for (int i = 0; i < code.m_modules.size(); ++i)
        code.m_modules[i] = (made->data[i] & 1) != 0;
#else
    Q_UNUSED(text)
#endif
    return code;
}
