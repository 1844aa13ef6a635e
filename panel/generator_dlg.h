// The generator panel: connection, five digit fields and a waveform group per channel.
#pragma once

#include "channel_model.h"
#include "framework.h"
#include "ortx.h"
#include "remote_options.h"
#include "resource.h"

#include <cstdint>
#include <memory>

class CRemoteHost;

class CGeneratorDlg : public CDialog {
public:
    enum { IDD = IDD_GENERATOR_DIALOG };

    explicit CGeneratorDlg(CWnd* pParent = nullptr);
    ~CGeneratorDlg() override;

    // Serve remote commands while the panel runs (before DoModal). Without it the panel serves
    // nothing and starts nothing beside itself.
    void ServeRemote(const RemoteOptions& options);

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
    void OnRemoteCall(UINT, LPARAM);
    void OnTimer(UINT nIDEvent, LPARAM);

    // The frequency that channel's five fields compose to; 0 for a channel other than 0 or 1.
    int32_t ReadFrequency(int32_t channel);
    // Writes value into the channel's five fields; nothing for a channel other than 0 or 1.
    void ShowFrequency(int32_t channel, int32_t value);

    CFont m_fontDigits;       // 24-point bold font of the digit fields, at the panel's DPI
    DeviceHandle m_hDevice;   // the open module, 0 for none
    ChannelModel m_channels;  // what each channel was told, on m_hDevice
    int m_nWave0;             // checked waveform of channel 0 (a WaveKind), -1 for none
    int m_nWave1;             // the same for channel 1
    HICON m_hIcon;

private:
    // Gives the ten digit fields the dialog's font at 24 point bold for dpi dots per inch; if the
    // font cannot be made they keep the one they have.
    void SetDigitFont(UINT dpi);
    // Applies the checked waveform and the fields' frequency to a channel of the open module.
    void ApplyChannel(int32_t channel);
    // Starts the remote service, if asked for, and names it in the caption; a failure is told.
    void StartRemote();
    // Shows a channel as the model has it: the radio of what plays (停止 while off), unless
    // radio is false, and the frequency the fields hold for the next start (the achieved one
    // while it plays).
    void ShowChannel(int32_t channel, bool radio = true);
    // Lets the remote status registers see a change the user made.
    void TellRemote();
    // Shows the channels remote calls changed since they were last shown; the radios of channel
    // keepRadioOf stay as they are.
    void ShowRemoteChanges(int32_t keepRadioOf = -1);

    RemoteOptions m_remoteOptions;
    std::unique_ptr<CRemoteHost> m_remote;     // null unless the panel serves remote commands
    bool m_remoteChanged[CHANNEL_COUNT] = {};  // a remote call changed the channel; not yet shown
    bool m_showTimerSet = false;
    bool m_sweepTimerSet = false;

    static const MessageMapEntry messageEntries[];
    static const MessageMap messageMap;
};
