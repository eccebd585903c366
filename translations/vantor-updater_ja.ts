<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Config</name>
    <message>
        <source>Celvane Updater</source>
        <translation>Celvane アップデートツール</translation>
    </message>
    <message>
        <source>Vantor Updater</source>
        <translation>Vantor アップデートツール</translation>
    </message>
</context>
<context>
    <name>DevFilter</name>
    <message>
        <source>Vantor Orvel</source>
        <translation>Vantor Orvel</translation>
    </message>
    <message>
        <source>Vantor Pelka</source>
        <translation>Vantor Pelka</translation>
    </message>
    <message>
        <source>Vantor Lorsk</source>
        <translation>Vantor Lorsk</translation>
    </message>
    <message>
        <source>Vantor Rendo</source>
        <translation>Vantor Rendo</translation>
    </message>
    <message>
        <source>Celvane</source>
        <translation>Celvane</translation>
    </message>
    <message>
        <source>Vantor Tissa</source>
        <translation>Vantor Tissa</translation>
    </message>
    <message>
        <source>Quorvix</source>
        <translation>Quorvix</translation>
    </message>
    <message>
        <source>Vantor Mirel</source>
        <translation>Vantor Mirel</translation>
    </message>
    <message>
        <source>Talmaro</source>
        <translation>Talmaro</translation>
    </message>
    <message>
        <source>0X10</source>
        <translation>0X10</translation>
    </message>
    <message>
        <source>FDA(0X11)</source>
        <translation>FDA(0X11)</translation>
    </message>
    <message>
        <source>Vantor Brevo</source>
        <translation>Vantor Brevo</translation>
    </message>
    <message>
        <source>Vantor Wexa</source>
        <translation>Vantor Wexa</translation>
    </message>
    <message>
        <source>Vantor Zeph</source>
        <translation>Vantor Zeph</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>不明</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Start update</source>
        <translation>更新を開始</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>更新の進行状況</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>エラー</translation>
    </message>
    <message>
        <source>File format error.</source>
        <translation>更新ファイルの形式が正しくありません。</translation>
    </message>
    <message>
        <source>The monitor is connected but cannot be opened: this user has no permission to use it.
Install the udev rule 70-vantor-monitor.rules (the updater&apos;s package does), then run
sudo udevadm control --reload-rules &amp;&amp; sudo udevadm trigger
and plug the monitor in again.</source>
        <translation>機器は接続されていますが、このユーザーには使用する権限がないため開けません。
udev ルール 70-vantor-monitor.rules をインストールし (本ツールのパッケージに含まれています)、
sudo udevadm control --reload-rules &amp;&amp; sudo udevadm trigger
を実行してから、機器を接続し直してください。</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>機器が見つかりません。</translation>
    </message>
    <message>
        <source>Erasing FLASH...,DO NOT Power off.</source>
        <translation>FLASHを消去しています。電源を切らないでください。</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>言語</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>アプリケーション</translation>
    </message>
    <message>
        <source>Updating %1 Package...</source>
        <translation>%1パッケージを更新しています…</translation>
    </message>
    <message>
        <source>Updating,please wait...<byte value="xd"/>
If you really need to quit, disconnect USB cable <byte value="xd"/>
or Power off device.</source>
        <translation>更新中です。しばらくお待ちください。<byte value="xd"/>
どうしても終了する場合は、USBケーブルを外すか<byte value="xd"/>
機器の電源を切ってください。</translation>
    </message>
    <message>
        <source>Model does not match.</source>
        <translation>機種が一致しません。</translation>
    </message>
    <message>
        <source>Hardware does not match.</source>
        <translation>ハードウェアが一致しません。</translation>
    </message>
    <message>
        <source>Communication failed.</source>
        <translation>通信に失敗しました。</translation>
    </message>
    <message>
        <source>Can&apos;t connect to device.</source>
        <translation>機器に接続できません。</translation>
    </message>
</context>
</TS>
