// The generator panel: connection, five digit fields and a waveform group per channel.
#pragma once

#include "framework.h"
#include "ortx.h"
#include "resource.h"

#include <cstdint>

class CGeneratorDlg : public CDialog {
public:
    enum { IDD = IDD_GENERATOR_DIALOG };

    explicit CGeneratorDlg(CWnd* pParent = nullptr);
    ~CGeneratorDlg() override;

protected:
    const MessageMap* GetMessageMap() const override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnDpiChanged(UINT nDpi, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnConnect();
    void OnDestroy();
    void OnSet0();
    void OnSet1();
    void OnWave0();
    void OnWave1();

    // The frequency that channel's five fields compose to; 0 for a channel other than 0 or 1.
    int32_t ReadFrequency(int32_t channel);
    // Writes value into the channel's five fields; nothing for a channel other than 0 or 1.
    void ShowFrequency(int32_t channel, int32_t value);

    CFont m_fontDigits;         // 24-point bold font of the digit fields, at the panel's DPI
    DeviceHandle m_hDevice;     // open module, 0 for none
    int m_nWave0;               // checked waveform of channel 0 (a WaveKind), -1 for none
    int m_nWave1;               // the same for channel 1
    HICON m_hIcon;

private:
    // Gives the ten digit fields the dialog's font at 24 point bold for dpi dots per inch; if the
    // font cannot be made they keep the one they have.
    void SetDigitFont(UINT dpi);
    // Applies the checked waveform and the fields' frequency to a channel of the open module.
    void ApplyChannel(int32_t channel);

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};
