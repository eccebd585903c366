<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>BenchCloseGuard</name>
    <message>
        <source>Monitors are being updated</source>
        <translation>機器を更新中です</translation>
    </message>
    <message>
        <source>The window cannot close now: an update cut short leaves its monitor without complete firmware. Monitors being updated: %1.</source>
        <translation>今はウィンドウを閉じられません。更新を途中で止めると、その機器のファームウェアが不完全なままになります。更新中の機器: %1 台。</translation>
    </message>
    <message>
        <source>Close when finished: no other monitor is started, and the window closes as soon as the running updates are finished.</source>
        <translation>「完了後に閉じる」: 他の機器の更新は開始せず、実行中の更新が完了し次第ウィンドウを閉じます。</translation>
    </message>
    <message>
        <source>Close when &amp;finished</source>
        <translation>完了後に閉じる(&amp;F)</translation>
    </message>
    <message>
        <source>Monitors not updated</source>
        <translation>更新されていない機器</translation>
    </message>
    <message>
        <source>Not every monitor on the bench is updated: %1 failed, %2 waiting to be updated.</source>
        <translation>作業台のすべての機器が更新されたわけではありません。失敗: %1 台、更新待ち: %2 台。</translation>
    </message>
    <message>
        <source>They keep the firmware they have now. Close the window anyway?</source>
        <translation>これらの機器は現在のファームウェアのままです。それでもウィンドウを閉じますか?</translation>
    </message>
    <message>
        <source>&amp;Close anyway</source>
        <translation>それでも閉じる(&amp;C)</translation>
    </message>
    <message>
        <source>&amp;Keep open</source>
        <translation>開いたままにする(&amp;K)</translation>
    </message>
    <message>
        <source>No other monitor is started; the window closes when the running updates are finished.</source>
        <translation>他の機器の更新は開始しません。実行中の更新が完了するとウィンドウを閉じます。</translation>
    </message>
</context>
<context>
    <name>BenchController</name>
    <message>
        <source>it is for %1</source>
        <translation>対象は %1 です</translation>
    </message>
    <message>
        <source>it is for %1, revision 0x%2 on</source>
        <translation>対象は %1 (リビジョン 0x%2 以降) です</translation>
    </message>
    <message>
        <source>every revision</source>
        <translation>全リビジョン</translation>
    </message>
    <message>
        <source>revision 0x%1 on</source>
        <translation>リビジョン 0x%1 以降</translation>
    </message>
    <message>
        <source>This build is for %1, %2</source>
        <translation>このビルドの対象: %1、%2</translation>
    </message>
    <message>
        <source>This build installs %1 on %2, %3</source>
        <translation>このビルドは %1 を書き込みます (対象: %2、%3)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Plugged in: %1</source>
        <translation>接続されました: %1</translation>
    </message>
    <message>
        <source>Plugged in: %1. Scan its label.</source>
        <translation>接続されました: %1。ラベルをスキャンしてください。</translation>
    </message>
    <message>
        <source>The service record of %1 cannot be written to %2: %3</source>
        <translation>%1 のサービス記録を %2 に書き込めません: %3</translation>
    </message>
</context>
<context>
    <name>BenchHistoryModel</name>
    <message>
        <source>window</source>
        <translation>ウィンドウ</translation>
    </message>
    <message>
        <source>command line</source>
        <translation>コマンドライン</translation>
    </message>
    <message>
        <source>bench window</source>
        <translation>一括更新ウィンドウ</translation>
    </message>
    <message>
        <source>The history cannot be read: %1</source>
        <translation>更新履歴を読み込めません: %1</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>開始日時</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>メッセージ</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>実行元</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>パス</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>所要時間</translation>
    </message>
    <message>
        <source>application package</source>
        <translation>アプリケーションパッケージ</translation>
    </message>
    <message>
        <source>language package</source>
        <translation>言語パッケージ</translation>
    </message>
    <message>
        <source>Updated; runs %1 after its restart</source>
        <translation>更新済み。再起動後 %1 で動作</translation>
    </message>
    <message>
        <source>Not taken: still runs %1 after its restart</source>
        <translation>反映されず: 再起動後も %1 のまま</translation>
    </message>
    <message>
        <source>Updated; not seen restarting</source>
        <translation>更新済み。再起動を確認できず</translation>
    </message>
    <message>
        <source>Updated</source>
        <translation>更新完了</translation>
    </message>
    <message>
        <source>Already %1</source>
        <translation>すでに %1</translation>
    </message>
    <message>
        <source>Runs %1, newer than the build</source>
        <translation>%1 で動作中 (ビルドより新しい)</translation>
    </message>
    <message>
        <source>Failed at frame %1 of the %2</source>
        <translation>%2のフレーム %1 で失敗</translation>
    </message>
    <message>
        <source>Failed before the first frame</source>
        <translation>最初のフレームの前に失敗</translation>
    </message>
    <message>
        <source>Interrupted at frame %1 of the %2</source>
        <translation>%2のフレーム %1 で中断</translation>
    </message>
    <message>
        <source>Interrupted</source>
        <translation>中断</translation>
    </message>
    <message>
        <source>Stopped at frame %1 of the %2</source>
        <translation>%2のフレーム %1 で停止</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>%1
%2</source>
        <translation>%1
%2</translation>
    </message>
</context>
<context>
    <name>BenchOptions</name>
    <message>
        <source>Updates many monitors at once in a window.</source>
        <translation>複数の機器をウィンドウでまとめて更新します。</translation>
    </message>
    <message>
        <source>Updates each monitor when it is plugged in.</source>
        <translation>機器を接続するたびに、その機器を更新します。</translation>
    </message>
    <message>
        <source>Unexpected arguments: %1</source>
        <translation>不明な引数です: %1</translation>
    </message>
    <message>
        <source>Write a service record (PDF) of each finished unit to FOLDER, named after its serial and its row&apos;s uid. Also: the setting bench/records=FOLDER.</source>
        <translation>更新が終わった機器ごとに、サービス記録 (PDF) を FOLDER に書き込みます。ファイル名はシリアル番号と行の uid から付けます。設定 bench/records=FOLDER でも指定できます。</translation>
    </message>
    <message>
        <source>Each new monitor waits until the label scanned into the Scan field matches its USB serial; a label that differs stops it. Also: the setting bench/scan=required.</source>
        <translation>新しく接続した機器は、「ラベル読取」欄にスキャンしたラベルが USB のシリアル番号と一致するまで待機します。一致しないラベルでは止まります。設定 bench/scan=required でも同じです。</translation>
    </message>
</context>
<context>
    <name>BenchTableModel</name>
    <message>
        <source>Waiting</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>Not for this build</source>
        <translation>このビルドの対象外</translation>
    </message>
    <message>
        <source>Starting</source>
        <translation>開始しています</translation>
    </message>
    <message>
        <source>application package</source>
        <translation>アプリケーションパッケージ</translation>
    </message>
    <message>
        <source>language package</source>
        <translation>言語パッケージ</translation>
    </message>
    <message>
        <source>Erasing the %1</source>
        <translation>%1を消去しています</translation>
    </message>
    <message>
        <source>Updating the %1: %2 %</source>
        <translation>%1を更新中: %2 %</translation>
    </message>
    <message>
        <source>Updated</source>
        <translation>更新完了</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>失敗: %1</translation>
    </message>
    <message>
        <source>In use by another program</source>
        <translation>別のプログラムが使用中</translation>
    </message>
    <message>
        <source>Unplugged</source>
        <translation>取り外されました</translation>
    </message>
    <message>
        <source>%1 (unplugged)</source>
        <translation>%1 (取り外し済み)</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <source>Path</source>
        <translation>パス</translation>
    </message>
    <message>
        <source>Serial</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>機種</translation>
    </message>
    <message>
        <source>Hardware
revision</source>
        <translation>ハードウェア
リビジョン</translation>
    </message>
    <message>
        <source>Firmware
before</source>
        <translation>更新前の
ファームウェア</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>判定</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>所要時間</translation>
    </message>
    <message>
        <source> at application frame %1</source>
        <translation> (アプリのフレーム %1)</translation>
    </message>
    <message>
        <source> at language frame %1</source>
        <translation> (言語のフレーム %1)</translation>
    </message>
    <message>
        <source>Not taken: still %1 after its restart. Retry.</source>
        <translation>反映されず: 再起動後も %1。再試行。</translation>
    </message>
    <message>
        <source>Refused%1. Retry.</source>
        <translation>機器が拒否%1。再試行。</translation>
    </message>
    <message>
        <source>Unplugged%1. Plug it in again.</source>
        <translation>取り外し%1。接続し直してください。</translation>
    </message>
    <message>
        <source>Link lost%1. Check the cable, retry.</source>
        <translation>通信が切れました%1。ケーブルを確認して再試行。</translation>
    </message>
    <message>
        <source>No reply%1. Switch it off and on, retry.</source>
        <translation>応答なし%1。電源を入れ直して再試行。</translation>
    </message>
    <message>
        <source>Stopped%1. Retry.</source>
        <translation>停止%1。再試行。</translation>
    </message>
    <message>
        <source>Gone before it started. Plug it in again.</source>
        <translation>開始前に外れました。接続し直してください。</translation>
    </message>
    <message>
        <source>This build&apos;s packages are damaged. Reinstall the updater.</source>
        <translation>このビルドのパッケージが壊れています。アップデートツールを入れ直してください。</translation>
    </message>
    <message>
        <source>Not for this build: %1</source>
        <translation>このビルドの対象外: %1</translation>
    </message>
    <message>
        <source>No answer. Check the cable, retry.</source>
        <translation>応答なし。ケーブルを確認して再試行。</translation>
    </message>
    <message>
        <source>Updated; waiting for it to restart</source>
        <translation>更新済み。再起動を待っています</translation>
    </message>
    <message>
        <source>Updated; restarting</source>
        <translation>更新済み。再起動中</translation>
    </message>
    <message>
        <source>Updated and verified: %1</source>
        <translation>更新・確認済み: %1</translation>
    </message>
    <message>
        <source>Updated; no restart seen, not read again</source>
        <translation>更新済み。再起動を確認できず再読み取りなし</translation>
    </message>
    <message>
        <source>In use by %1</source>
        <translation>使用中: %1</translation>
    </message>
    <message>
        <source>No permission: the fix is in the details</source>
        <translation>アクセス権なし: 対処は詳細欄を参照</translation>
    </message>
    <message>
        <source>Already %1</source>
        <translation>すでに %1</translation>
    </message>
    <message>
        <source>Newer (%1): not flashed</source>
        <translation>新しい版 (%1): 書き込みません</translation>
    </message>
    <message>
        <source>The other updater keeps the monitor until its update has ended; nothing is sent to it from here before then.</source>
        <translation>別のアップデートツールが更新を終えるまで機器を保持しています。それまでここからは何も送りません。</translation>
    </message>
    <message>
        <source>&quot;Flash anyway&quot; flashes it with this build all the same.</source>
        <translation>「それでも書き込む」を押すと、このビルドで書き込みます。</translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation>理由: %1</translation>
    </message>
    <message>
        <source>Path: %1</source>
        <translation>パス: %1</translation>
    </message>
    <message>
        <source>Firmware
after</source>
        <translation>更新後
ファーム</translation>
    </message>
    <message>
        <source>Where the system lists the monitor</source>
        <translation>システム上の機器の場所</translation>
    </message>
    <message>
        <source>The serial number the monitor reports</source>
        <translation>機器が報告するシリアル番号</translation>
    </message>
    <message>
        <source>The model the monitor reports</source>
        <translation>機器が報告する機種</translation>
    </message>
    <message>
        <source>The hardware revision byte the monitor reports, in hex as the command line shows it</source>
        <translation>機器が報告するハードウェアリビジョン (コマンドラインと同じ16進表記)</translation>
    </message>
    <message>
        <source>The firmware the monitor ran when it was plugged in</source>
        <translation>接続時に機器が動作していたファームウェア</translation>
    </message>
    <message>
        <source>The firmware it reports when it is read again after its restart</source>
        <translation>再起動後に読み直したときのファームウェア</translation>
    </message>
    <message>
        <source>Whether this build fits the monitor, as the list command says it</source>
        <translation>このビルドが機器に適合するか (list コマンドと同じ判定)</translation>
    </message>
    <message>
        <source>What happened, and what to do next; the details below say more</source>
        <translation>起きたことと次の手順。下の詳細欄に詳しく表示します</translation>
    </message>
    <message>
        <source>How long the last update took</source>
        <translation>最後の更新にかかった時間</translation>
    </message>
    <message>
        <source>Label %1 but the unit says no serial</source>
        <translation>ラベルは %1 ですが、機器はシリアル番号を返していません</translation>
    </message>
    <message>
        <source>Label %1 but the unit says %2</source>
        <translation>ラベルは %1 ですが、機器のシリアル番号は %2 です</translation>
    </message>
    <message>
        <source>Waiting for its label to be scanned</source>
        <translation>ラベルのスキャン待ち</translation>
    </message>
    <message>
        <source>Nothing is sent to it until the label scanned is its USB serial: scan the label on this unit&apos;s case.</source>
        <translation>スキャンしたラベルが USB のシリアル番号と一致するまで、この機器には何も送りません。この機器のケースのラベルをスキャンしてください。</translation>
    </message>
</context>
<context>
    <name>BenchWindow</name>
    <message>
        <source>%1 — Bench</source>
        <translation>%1 — 一括更新</translation>
    </message>
    <message>
        <source>&amp;Operator:</source>
        <translation>作業者(&amp;O):</translation>
    </message>
    <message>
        <source>S&amp;tation:</source>
        <translation>作業台(&amp;T):</translation>
    </message>
    <message>
        <source>&amp;Update all</source>
        <translation>すべて更新(&amp;U)</translation>
    </message>
    <message>
        <source>&amp;Retry selected</source>
        <translation>選択した機器を再試行(&amp;R)</translation>
    </message>
    <message>
        <source>&amp;Clear unplugged</source>
        <translation>取り外した機器を消去(&amp;C)</translation>
    </message>
    <message>
        <source>Update each monitor when it is &amp;plugged in</source>
        <translation>機器を接続したら自動で更新(&amp;P)</translation>
    </message>
    <message>
        <source>&amp;Sound when a monitor is finished</source>
        <translation>完了時に音を鳴らす(&amp;S)</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
    <message>
        <source>Last updates in the &amp;history:</source>
        <translation>更新履歴の最新の記録(&amp;H):</translation>
    </message>
    <message>
        <source>This session: %1 updated, %2 failed</source>
        <translation>今回の作業: 更新完了 %1 台、失敗 %2 台</translation>
    </message>
    <message>
        <source>&amp;Flash anyway</source>
        <translation>それでも書き込む(&amp;F)</translation>
    </message>
    <message>
        <source>Flash the selected monitor although it already runs this build&apos;s version or a newer one</source>
        <translation>選択した機器がすでにこのビルドの版かそれより新しい版でも書き込みます</translation>
    </message>
    <message>
        <source>Retry all f&amp;ailed</source>
        <translation>失敗をすべて再試行(&amp;A)</translation>
    </message>
    <message>
        <source>&amp;Monitors:</source>
        <translation>機器(&amp;M):</translation>
    </message>
    <message>
        <source>&amp;History</source>
        <translation>履歴(&amp;H)</translation>
    </message>
    <message>
        <source>Shows or folds away the last updates; Ctrl+Shift+Up and Ctrl+Shift+Down move the divider</source>
        <translation>最近の更新の表示・非表示を切り替えます。Ctrl+Shift+上/下 で境界を動かせます</translation>
    </message>
    <message>
        <source>Flash anyway</source>
        <translation>それでも書き込む</translation>
    </message>
    <message>
        <source>No monitor yet. Plug one in: it is listed here. With &quot;Update each monitor when it is plugged in&quot; ticked it is updated at once; otherwise press &quot;Update all&quot;.</source>
        <translation>機器がまだありません。機器を接続するとここに表示されます。「機器を接続したら自動で更新」がオンならすぐ更新され、オフなら「すべて更新」を押してください。</translation>
    </message>
    <message>
        <source>The current row&apos;s whole reason and what to do about it show here.</source>
        <translation>選択中の行の理由と対処をここに表示します。</translation>
    </message>
    <message>
        <source>&amp;Details:</source>
        <translation>詳細(&amp;D):</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Up</source>
        <translation>Ctrl+Shift+Up</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Down</source>
        <translation>Ctrl+Shift+Down</translation>
    </message>
    <message>
        <source>Now: %1 waiting, %2 updating, %3 updated, %4 failed</source>
        <translation>現在: 待機 %1、更新中 %2、更新済み %3、失敗 %4</translation>
    </message>
    <message>
        <source>R&amp;eport…</source>
        <translation>レポート(&amp;E)…</translation>
    </message>
    <message>
        <source>This station asks for an operator: type your name in the Operator field; no monitor is updated until then.</source>
        <translation>このステーションでは作業者の名前が必要です。「作業者」欄に名前を入力してください。入力するまで機器は更新されません。</translation>
    </message>
    <message>
        <source>The release file %1 is refused: %2</source>
        <translation>リリースファイル %1 は拒否されました: %2</translation>
    </message>
    <message>
        <source>Load re&amp;lease…</source>
        <translation>リリースを読み込む(&amp;L)…</translation>
    </message>
    <message>
        <source>Install a signed release file instead of this build&apos;s packages in the updates started from now on</source>
        <translation>これから開始する更新で、このビルドのパッケージの代わりに署名付きリリースファイルを書き込みます</translation>
    </message>
    <message>
        <source>Release %1, made %2, signed by key %3</source>
        <translation>リリース %1 (作成 %2、署名鍵 %3)</translation>
    </message>
    <message>
        <source>It updates monitors from %1 on.</source>
        <translation>%1 以降の機器を更新します。</translation>
    </message>
    <message>
        <source>release %1, key %2</source>
        <translation>リリース %1、鍵 %2</translation>
    </message>
    <message>
        <source>A release can be loaded once the running updates are finished.</source>
        <translation>実行中の更新が完了してからリリースを読み込めます。</translation>
    </message>
    <message>
        <source>Load release</source>
        <translation>リリースを読み込む</translation>
    </message>
    <message>
        <source>Release files (*.vrel)</source>
        <translation>リリースファイル (*.vrel)</translation>
    </message>
    <message>
        <source>The release file is refused; the updates stay as they were.

%1</source>
        <translation>リリースファイルは拒否されました。更新内容は変わりません。

%1</translation>
    </message>
    <message>
        <source>Install this release in the updates started from now on?</source>
        <translation>これから開始する更新でこのリリースを書き込みますか?</translation>
    </message>
    <message>
        <source>Install the release the organisation approves for this station&apos;s group on the history server, checked with this station&apos;s own trusted keys</source>
        <translation>履歴サーバーで組織がこのステーションのグループに承認したリリースを、このステーション自身が信頼する鍵で確認してから書き込みます</translation>
    </message>
    <message>
        <source>Organisation: the history server holds no release policy; this bench installs what it is given.</source>
        <translation>組織: 履歴サーバーにリリースポリシーはありません。この作業台は指定されたものを書き込みます。</translation>
    </message>
    <message>
        <source>Organisation: allowed — %1</source>
        <translation>組織: 許可 — %1</translation>
    </message>
    <message>
        <source>Organisation: REFUSED — %1</source>
        <translation>組織: 拒否 — %1</translation>
    </message>
    <message>
        <source>Organisation: no release can be installed — %1</source>
        <translation>組織: 書き込めるリリースがありません — %1</translation>
    </message>
    <message>
        <source>No release from the organisation can be installed; the updates stay as they were.

%1</source>
        <translation>組織のリリースを書き込めません。更新内容は変わりません。

%1</translation>
    </message>
    <message>
        <source>Install this release from the organisation in the updates started from now on?</source>
        <translation>これから開始する更新で、組織のこのリリースを書き込みますか?</translation>
    </message>
    <message>
        <source>Release from the or&amp;ganisation</source>
        <translation>組織のリリース(&amp;G)</translation>
    </message>
    <message>
        <source>Service record</source>
        <translation>サービス記録</translation>
    </message>
    <message>
        <source>Save the service record</source>
        <translation>サービス記録を保存</translation>
    </message>
    <message>
        <source>PDF files (*.pdf)</source>
        <translation>PDF ファイル (*.pdf)</translation>
    </message>
    <message>
        <source>Service record saved as %1</source>
        <translation>サービス記録を %1 に保存しました</translation>
    </message>
    <message>
        <source>The service record cannot be made: %1</source>
        <translation>サービス記録を作成できません: %1</translation>
    </message>
    <message>
        <source>Service record %1</source>
        <translation>サービス記録 %1</translation>
    </message>
    <message>
        <source>Print the service record</source>
        <translation>サービス記録を印刷</translation>
    </message>
    <message>
        <source>Save as PDF…</source>
        <translation>PDF として保存…</translation>
    </message>
    <message>
        <source>Locked by this station&apos;s settings: the station, the automatic mode, the release and the sound cannot be changed here.</source>
        <translation>この作業台の設定でロックされています: 作業台、自動更新、リリース、完了音はここでは変更できません。</translation>
    </message>
    <message>
        <source>Kept in each record from the next update on</source>
        <translation>次の更新から各記録に残ります</translation>
    </message>
    <message>
        <source>&amp;Work order:</source>
        <translation>作業指示(&amp;W):</translation>
    </message>
    <message>
        <source>Scan the label on the unit&apos;s case</source>
        <translation>機器のケースのラベルをスキャン</translation>
    </message>
    <message>
        <source>Sc&amp;an label:</source>
        <translation>ラベル読取(&amp;A):</translation>
    </message>
    <message>
        <source>Label %1 matches the unit.</source>
        <translation>ラベル %1 は機器と一致しました。</translation>
    </message>
    <message>
        <source>Label %1: no monitor waits for a label.</source>
        <translation>ラベル %1: ラベルを待っている機器はありません。</translation>
    </message>
    <message>
        <source>%1 of %2 places idle</source>
        <translation>%2 か所中 %1 か所が空き</translation>
    </message>
    <message>
        <source>Pace: %1 in the last hour; %2</source>
        <translation>ペース: 直近 1 時間に %1 台; %2</translation>
    </message>
    <message>
        <source>Pace: %1 in the last hour, %2 an hour since opening; %3</source>
        <translation>ペース: 直近 1 時間に %1 台、開始以来 1 時間あたり %2 台; %3</translation>
    </message>
    <message>
        <source>Print…</source>
        <translation>印刷…</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Unknown command &quot;%1&quot;.</source>
        <translation>「%1」は不明なコマンドです。</translation>
    </message>
    <message>
        <source>Usage: vantor-updater [COMMAND [options]]</source>
        <translation>使い方: vantor-updater [コマンド [オプション]]</translation>
    </message>
    <message>
        <source>The updater&apos;s window needs a display, and there is none (DISPLAY and WAYLAND_DISPLAY are not set). Without one, use a command: see vantor-updater --help.</source>
        <translation>アップデートツールのウィンドウを開くにはディスプレイが必要ですが、見つかりません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。ディスプレイがない場合はコマンドを使ってください。詳しくは vantor-updater --help を参照してください。</translation>
    </message>
    <message>
        <source>The output could not be written (standard output is closed, full or gone); it is lost.</source>
        <translation>出力を書き込めませんでした (標準出力が閉じているか、容量がいっぱいか、読み手がいなくなりました)。出力は失われました。</translation>
    </message>
    <message>
        <source>The option &quot;%1&quot; needs a command.</source>
        <translation>オプション &quot;%1&quot; にはコマンドが必要です。</translation>
    </message>
    <message>
        <source>Unknown option &quot;%1&quot;.</source>
        <translation>不明なオプション &quot;%1&quot; です。</translation>
    </message>
    <message>
        <source>No command given.</source>
        <translation>コマンドが指定されていません。</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>コマンド:</translation>
    </message>
    <message>
        <source>open the updater&apos;s window</source>
        <translation>アップデートツールのウィンドウを開きます</translation>
    </message>
    <message>
        <source>Exit codes:</source>
        <translation>終了コード:</translation>
    </message>
    <message>
        <source>Each command takes --help for its options and --verbose to log the reason behind a failure; an option may also come before the command.

Signals during an update:
  SIGINT (Ctrl+C)  the first: start no other monitor and end once the running updates are finished; the second: stop them after the current frame (exit code %1)
  SIGTERM, SIGHUP  start no other monitor and end once the running updates are finished, with their exit code; a closed terminal never stops a transfer
  With no update running, each ends the program at once: %1, %2, %3.
</source>
        <translation>各コマンドのオプションは --help で表示されます。--verbose を付けると、失敗の理由をログに出力します。オプションはコマンドの前に置くこともできます。

更新中のシグナル:
  SIGINT (Ctrl+C)  1 回目: 他の機器の更新は始めず、実行中の更新が終わったら終了します。2 回目: 現在のフレームの後で更新を停止します (終了コード %1)
  SIGTERM, SIGHUP  他の機器の更新は始めず、実行中の更新が終わったら、その終了コードで終了します。端末を閉じても転送は止まりません
  更新を実行していないときは、どれを受け取ってもすぐに終了します: %1、%2、%3。
</translation>
    </message>
    <message>
        <source>the attached monitors and whether this build fits them</source>
        <translation>接続されている機器と、このビルドが対応しているかを表示します</translation>
    </message>
    <message>
        <source>what this build installs</source>
        <translation>このビルドがインストールする内容を表示します</translation>
    </message>
    <message>
        <source>the bench window: many monitors at once</source>
        <translation>一括更新ウィンドウ: 複数の機器を同時に更新します</translation>
    </message>
    <message>
        <source>every chosen monitor was updated (or the command worked)</source>
        <translation>選択したすべての機器を更新しました (またはコマンドが成功しました)</translation>
    </message>
    <message>
        <source>the update result of the monitor that failed (with --all: of the first failing monitor in list order)</source>
        <translation>失敗した機器の更新結果 (--all の場合は、一覧の順で最初に失敗した機器のもの)</translation>
    </message>
    <message>
        <source>usage error, including several monitors attached and none chosen</source>
        <translation>使い方の誤り (複数の機器が接続されていて、どれも選択されていない場合を含みます)</translation>
    </message>
    <message>
        <source>the update history cannot be read, or the output could not be written</source>
        <translation>更新履歴を読み込めないか、出力を書き込めませんでした</translation>
    </message>
    <message>
        <source>the monitor is being updated by another updater process</source>
        <translation>別のアップデーター プロセスがこの機器を更新中です</translation>
    </message>
    <message>
        <source>a monitor was found but cannot be opened (permissions); the history server refuses the login, or a row (a station not bound to the login, a row off its station&apos;s chain)</source>
        <translation>機器は見つかりましたが、開く権限がありません。履歴サーバーがログインまたは行(ログインに結び付いていないステーションの行、ステーションのチェーンから外れた行)を拒否しました</translation>
    </message>
    <message>
        <source>stopped by Ctrl+C (SIGINT)</source>
        <translation>Ctrl+C (SIGINT) で停止しました</translation>
    </message>
    <message>
        <source>ended by SIGHUP or SIGTERM while no update was running</source>
        <translation>更新を実行していないときに SIGHUP または SIGTERM で終了しました</translation>
    </message>
    <message>
        <source>with --verify: the monitor came back from its restart with another version than this build&apos;s</source>
        <translation>--verify 指定時: 再起動後のモニターがこのビルドとは別のバージョンで戻った</translation>
    </message>
    <message>
        <source>with --verify: the monitor did not come back from its restart in time</source>
        <translation>--verify 指定時: モニターが再起動から時間内に戻らなかった</translation>
    </message>
    <message>
        <source>the monitor runs a newer version than this build&apos;s; nothing was sent (--allow-older updates it anyway)</source>
        <translation>モニターがこのビルドより新しいバージョンで動作している。何も送信していない（--allow-older で更新する）</translation>
    </message>
    <message>
        <source>--release: the monitor runs older firmware than the release&apos;s min_from; nothing was sent</source>
        <translation>--release: 機器のファームウェアがリリースの min_from より古いため、何も送信しませんでした</translation>
    </message>
    <message>
        <source>--release: the release file failed a check (size, format, signature, manifest, digests, a package); nothing was sent</source>
        <translation>--release: リリースファイルが検査 (サイズ、形式、署名、マニフェスト、ダイジェスト、パッケージ) に合格しなかったため、何も送信しませんでした</translation>
    </message>
    <message>
        <source>--release: the release is signed by a key that is not trusted, or was revoked; nothing was sent</source>
        <translation>--release: リリースが信頼されていない鍵または失効した鍵で署名されているため、何も送信しませんでした</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1 %2&quot;.</source>
        <translation>「%1 %2」は不明なコマンドです。</translation>
    </message>
    <message>
        <source>this build&apos;s packages are invalid; history verify: a row of the record was changed, removed or inserted; a row on the history server cannot be read as text (named)</source>
        <translation>このビルドのパッケージが不正; history verify: 記録の行が変更、削除または挿入された; 履歴サーバーの行をテキストとして読めない(行を示す)</translation>
    </message>
    <message>
        <source>the history server would be reached over TCP without sslmode=verify-full, as libpq settles it from the connection string, the environment and the service files; the server&apos;s database is not UTF-8; history check-server: the station&apos;s set-up does not hold</source>
        <translation>接続文字列・環境変数・サービスファイルから libpq が決めた結果、履歴サーバーに sslmode=verify-full なしの TCP で接続することになる; サーバーのデータベースが UTF-8 でない; history check-server: ステーションの設定が整っていない</translation>
    </message>
    <message>
        <source>No release from the organisation can be installed: %1</source>
        <translation>組織のリリースを書き込めません: %1</translation>
    </message>
    <message>
        <source>--release and --release-from-server cannot be combined.</source>
        <translation>--release と --release-from-server は同時に指定できません。</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy on the history server refuses it: not approved for this station&apos;s group, withdrawn, halted, or the last read of the policy is too old; nothing was sent</source>
        <translation>履歴サーバー上の組織のリリースポリシーが拒否した: このステーションのグループに承認されていない、取り下げられた、停止された、または最後に読んだポリシーが古すぎる; 何も送信していない</translation>
    </message>
    <message>
        <source>--expect-serial (or the bench&apos;s scan): the monitor&apos;s USB serial is not the one on its label; nothing was sent</source>
        <translation>--expect-serial (または一括更新のスキャン): 機器の USB シリアル番号がラベルと一致しません。何も送っていません</translation>
    </message>
    <message>
        <source>no (matching) monitor found, after --wait if given; the history server cannot be reached; history receipt: no row has that uid</source>
        <translation>(条件に合う) 機器が見つかりません (--wait を指定した場合は待った後)。履歴サーバーに接続できません。history receipt: その uid の行がありません</translation>
    </message>
    <message>
        <source>history report, history receipt: the --html or --pdf file cannot be written</source>
        <translation>--expect-serial (または一括更新のスキャン): 機器の USB シリアル番号がラベルと一致しません。何も送っていません</translation>
    </message>
</context>
<context>
    <name>CommandOptions</name>
    <message>
        <source>Show this help.</source>
        <translation>このヘルプを表示します。</translation>
    </message>
    <message>
        <source>Log the reason behind every failure on stderr.</source>
        <translation>失敗するたびに、その理由を標準エラー出力に記録します。</translation>
    </message>
    <message>
        <source>Print JSON instead of text.</source>
        <translation>テキストの代わりに JSON で出力します。</translation>
    </message>
    <message>
        <source>Unexpected argument &quot;%1&quot;.</source>
        <translation>予期しない引数「%1」があります。</translation>
    </message>
    <message>
        <source>Usage: %1 [options]</source>
        <translation>使い方: %1 [オプション]</translation>
    </message>
    <message>
        <source>See: %1 --help</source>
        <translation>詳しくは %1 --help を参照してください</translation>
    </message>
    <message>
        <source>An argument is missing: %1</source>
        <translation>引数が足りません: %1</translation>
    </message>
    <message>
        <source>Usage: %1 [options] %2</source>
        <translation>使い方: %1 [オプション] %2</translation>
    </message>
    <message>
        <source>%1 is missing.</source>
        <translation>%1 がありません。</translation>
    </message>
</context>
<context>
    <name>CommandTable</name>
    <message>
        <source>The operator&apos;s id, kept in each record (default: $VANTOR_OPERATOR; in the bench window, the one given last).</source>
        <translation>作業者 ID。各記録に保存されます (既定値: $VANTOR_OPERATOR。一括更新ウィンドウでは前回指定したもの)。</translation>
    </message>
    <message>
        <source>Use this signed release file instead of this build&apos;s packages; it is checked against the trusted keys before a monitor is touched.</source>
        <translation>このビルドのパッケージの代わりにこの署名付きリリースファイルを使います。機器に触れる前に、信頼された鍵で検査します。</translation>
    </message>
    <message>
        <source>Install the release the organisation approves for this station&apos;s group and this build&apos;s hardware type on the history server: fetched once and kept, and checked against this station&apos;s own trusted keys.</source>
        <translation>履歴サーバーで組織がこのステーションのグループとこのビルドのハードウェア種別に承認したリリースを書き込みます。一度だけ取得して保存し、このステーション自身が信頼する鍵で確認します。</translation>
    </message>
    <message>
        <source>The work order the units are serviced under, kept in each record (in the bench window: its Work order field).</source>
        <translation>機器の作業指示番号。各記録に残ります (一括更新ウィンドウでは「作業指示」欄)。</translation>
    </message>
</context>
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
    <name>HistoryChain</name>
    <message>
        <source>its columns do not give its row_hash: the row was changed</source>
        <translation>列の内容が row_hash と一致しません: 行が変更されました</translation>
    </message>
    <message>
        <source>the row before it (its prev_hash) is not in the record: a row was removed, or changed together with its hash</source>
        <translation>前の行（prev_hash が指す行）が記録にありません: 行が削除されたか、ハッシュごと変更されました</translation>
    </message>
    <message>
        <source>another row already has the same place in the chain: a row was inserted</source>
        <translation>チェーンの同じ位置に別の行があります: 行が挿入されました</translation>
    </message>
    <message>
        <source>this station pushed the row, and the server does not have it: it was removed</source>
        <translation>このステーションが送信した行がサーバーにありません: 削除されました</translation>
    </message>
    <message>
        <source>the server&apos;s chain ends at a row this station never wrote: its rows were rewritten or added to</source>
        <translation>サーバーのチェーンが、このステーションが書いていない行で終わっています: 行が書き換えられたか追加されました</translation>
    </message>
    <message>
        <source>the row has no hash though its station&apos;s chain began before it: its hash was taken away, or it was put in without one</source>
        <translation>ステーションのチェーンが始まった後の行なのにハッシュがない: ハッシュが取り除かれたか、ハッシュなしで差し込まれた</translation>
    </message>
    <message>
        <source>the row&apos;s signature is not by its station&apos;s registered certificate: the row was changed and hashed again, or written by someone else</source>
        <translation>行の署名がそのステーションの登録済み証明書によるものではありません: 行が書き換えられてハッシュし直されたか、別の者が書きました</translation>
    </message>
    <message>
        <source>the server&apos;s row_hash or readback_hash differs from this station&apos;s: the row was rewritten</source>
        <translation>サーバーの row_hash または readback_hash がこのステーションのものと異なります: 行が書き換えられました</translation>
    </message>
    <message>
        <source>the read after the restart appended to the row does not give its readback_hash: the read, or the code it gave, was changed</source>
        <translation>行に追記された再起動後の読み取りが readback_hash と一致しません: 読み取り、またはそれによるコードが変更されました</translation>
    </message>
</context>
<context>
    <name>HistoryCommand</name>
    <message>
        <source>%1 package, frame %2</source>
        <translation>%1 パッケージ、フレーム %2</translation>
    </message>
    <message>
        <source>%1 package</source>
        <translation>%1 パッケージ</translation>
    </message>
    <message>
        <source>code %1</source>
        <translation>コード %1</translation>
    </message>
    <message>
        <source>STARTED (UTC)</source>
        <translation>STARTED (UTC)</translation>
    </message>
    <message>
        <source>SOURCE</source>
        <translation>SOURCE</translation>
    </message>
    <message>
        <source>SERIAL</source>
        <translation>SERIAL</translation>
    </message>
    <message>
        <source>MODEL</source>
        <translation>MODEL</translation>
    </message>
    <message>
        <source>BEFORE</source>
        <translation>BEFORE</translation>
    </message>
    <message>
        <source>BUILD</source>
        <translation>BUILD</translation>
    </message>
    <message>
        <source>OUTCOME</source>
        <translation>OUTCOME</translation>
    </message>
    <message>
        <source>DETAIL</source>
        <translation>DETAIL</translation>
    </message>
    <message>
        <source>Only the updates of this monitor.</source>
        <translation>この機器の更新だけを表示します。</translation>
    </message>
    <message>
        <source>At most N updates.</source>
        <translation>最大 N 件まで表示します。</translation>
    </message>
    <message>
        <source>Print CSV with a header row instead of text.</source>
        <translation>テキストの代わりに、見出し行付きの CSV で出力します。</translation>
    </message>
    <message>
        <source>--json and --csv cannot be combined.</source>
        <translation>--json と --csv は同時に指定できません。</translation>
    </message>
    <message>
        <source>The update history %1 cannot be read: %2</source>
        <translation>更新履歴 %1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>No updates recorded.</source>
        <translation>記録された更新はありません。</translation>
    </message>
    <message>
        <source>No updates recorded for %1.</source>
        <translation>%1 の更新は記録されていません。</translation>
    </message>
    <message>
        <source>--limit takes a whole number from 1 to %1, not &quot;%2&quot;.</source>
        <translation>--limit には 1 から %1 までの整数を指定してください (指定された値: %2)。</translation>
    </message>
    <message>
        <source>--serial needs a value.</source>
        <translation>--serial には値を指定してください。</translation>
    </message>
    <message>
        <source>last acknowledged: %1 package, frame %2</source>
        <translation>最後に確認済み: %1 パッケージ、フレーム %2</translation>
    </message>
    <message>
        <source>STATION</source>
        <translation>ステーション</translation>
    </message>
    <message>
        <source>PUSHED</source>
        <translation>送信済み</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>はい</translation>
    </message>
    <message>
        <source>no</source>
        <translation>いいえ</translation>
    </message>
    <message>
        <source>The history server (a libpq connection string); default: $VANTOR_HISTORY_SERVER, then the setting history/server.</source>
        <translation>履歴サーバー (libpq の接続文字列)。既定値: $VANTOR_HISTORY_SERVER、次に設定 history/server。</translation>
    </message>
    <message>
        <source>Pushed: %1; left pending: %2</source>
        <translation>送信: %1、未送信: %2</translation>
    </message>
    <message>
        <source>The history server cannot take the records: %1</source>
        <translation>履歴サーバーが記録を受け付けられません: %1</translation>
    </message>
    <message>
        <source>The update history %1 cannot be used: %2</source>
        <translation>更新履歴 %1 を使用できません: %2</translation>
    </message>
    <message>
        <source>Creates the history server&apos;s schema, or brings it up to date. Run it as the schema&apos;s owner; it is safe to run again.</source>
        <translation>履歴サーバーのスキーマを作成するか、最新の状態にします。スキーマの所有者として実行してください。繰り返し実行しても安全です。</translation>
    </message>
    <message>
        <source>The history server&apos;s schema cannot be set up: %1</source>
        <translation>履歴サーバーのスキーマを設定できません: %1</translation>
    </message>
    <message>
        <source>The history server&apos;s schema is up to date (version %1).</source>
        <translation>履歴サーバーのスキーマは最新です (バージョン %1)。</translation>
    </message>
    <message>
        <source>The history server&apos;s schema went from version %1 to %2.</source>
        <translation>履歴サーバーのスキーマをバージョン %1 から %2 に更新しました。</translation>
    </message>
    <message>
        <source>Read the organisation&apos;s record on the history server: every station.</source>
        <translation>履歴サーバー上の組織の記録を読み込みます (すべてのステーション)。</translation>
    </message>
    <message>
        <source>With --server: only the updates of this station.</source>
        <translation>--server と併用: このステーションの更新のみ。</translation>
    </message>
    <message>
        <source>--station goes with --server.</source>
        <translation>--station は --server と一緒に指定してください。</translation>
    </message>
    <message>
        <source>The history server cannot be read: %1</source>
        <translation>履歴サーバーを読み込めません: %1</translation>
    </message>
    <message>
        <source>Sends every update record not on the history server yet. Exit codes: %1 none is left, %2 the server cannot be reached, %3 it refuses the login.</source>
        <translation>まだ履歴サーバーにない更新記録をすべて送信します。終了コード: %1 残りなし、%2 サーバーに接続できない、%3 ログインを拒否された。</translation>
    </message>
    <message>
        <source>AFTER</source>
        <translation>更新後</translation>
    </message>
    <message>
        <source>Use a history server reached over TCP without sslmode=verify-full (a lab only; said on stderr). Also: the setting history/insecure=true.</source>
        <translation>sslmode=verify-full なしの TCP で履歴サーバーを使います(試験環境のみ。標準エラーに表示)。設定 history/insecure=true でも同じです。</translation>
    </message>
    <message>
        <source>The history server cannot be checked: %1</source>
        <translation>履歴サーバーを確認できません: %1</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>NOT OK</source>
        <translation>不可</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>使用中</translation>
    </message>
    <message>
        <source>not needed (a Unix socket)</source>
        <translation>不要(Unix ソケット)</translation>
    </message>
    <message>
        <source>not in use</source>
        <translation>未使用</translation>
    </message>
    <message>
        <source>TLS: %1 [%2]</source>
        <translation>TLS: %1 [%2]</translation>
    </message>
    <message>
        <source>Login role: %1</source>
        <translation>ログインロール: %1</translation>
    </message>
    <message>
        <source>Schema version: %1, this updater&apos;s %2 [%3]</source>
        <translation>スキーマのバージョン: %1、このアップデーターは %2 [%3]</translation>
    </message>
    <message>
        <source>allowed</source>
        <translation>許可</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>拒否</translation>
    </message>
    <message>
        <source>INSERT: %1 [%2]</source>
        <translation>INSERT: %1 [%2]</translation>
    </message>
    <message>
        <source>UPDATE: %1 [%2]</source>
        <translation>UPDATE: %1 [%2]</translation>
    </message>
    <message>
        <source>DELETE: %1 [%2]</source>
        <translation>DELETE: %1 [%2]</translation>
    </message>
    <message>
        <source>This station&apos;s set-up for the history server does not hold: see docs/history-server.md.</source>
        <translation>このステーションの履歴サーバーの設定が整っていません: docs/history-server.md を参照してください。</translation>
    </message>
    <message>
        <source>Checks that no row of this station&apos;s record was changed, removed or inserted: each row&apos;s hash and its link to the row before it. With --server: every station&apos;s rows on the history server, each row&apos;s signature against its station&apos;s registered certificate (a station without one is unsigned: only it can tell), and that the server&apos;s rows of this station are this station&apos;s own. Exit codes: %1 every chain is whole, %2 a row was changed, removed or inserted.</source>
        <translation>このステーションの記録の行が変更、削除、挿入されていないことを確認します: 各行のハッシュと前の行へのつながり。--server を付けると: 履歴サーバー上の全ステーションの行、各行の署名がそのステーションの登録済み証明書と合うこと(証明書のないステーションは署名なし: そのステーションにしか確かめられません)、サーバー上のこのステーションの行がこのステーション自身のものであること。終了コード: %1 すべてのチェーンが完全、%2 行が変更、削除または挿入された。</translation>
    </message>
    <message>
        <source>%1 in the chain</source>
        <translation>チェーン内 %1 行</translation>
    </message>
    <message>
        <source>%1 before the chain</source>
        <translation>チェーン以前 %1 行</translation>
    </message>
    <message>
        <source>%1 not sealed yet (running or waiting)</source>
        <translation>未確定 %1 行（実行中または待機中）</translation>
    </message>
    <message>
        <source>(no station)</source>
        <translation>（ステーションなし）</translation>
    </message>
    <message>
        <source>whole</source>
        <translation>完全</translation>
    </message>
    <message>
        <source>BROKEN</source>
        <translation>破損</translation>
    </message>
    <message>
        <source>BROKEN: station %1, row %2: %3</source>
        <translation>破損: ステーション %1、行 %2: %3</translation>
    </message>
    <message numerus="yes">
        <source>The record is not whole: %n break(s) found.</source>
        <translation>
            <numerusform>記録が完全ではありません: %n 件の破損が見つかりました。</numerusform>
        </translation>
    </message>
    <message>
        <source>Station %1 (%2): %3</source>
        <translation>ステーション %1（%2）: %3</translation>
    </message>
    <message>
        <source>LOGIN ROLE</source>
        <translation>ログインロール</translation>
    </message>
    <message>
        <source>%1 (NOT this station&apos;s role)</source>
        <translation>%1（このステーションのロールではない）</translation>
    </message>
    <message>
        <source>Connects to the history server and tells whether this station&apos;s set-up holds: how libpq really connected, TLS in use (or a Unix socket), the database&apos;s UTF-8 encoding, the login role, the schema version, INSERT allowed, UPDATE and DELETE refused. Sends no row.</source>
        <translation>履歴サーバーに接続し、このステーションの設定が整っているかを示します: libpq が実際にどう接続したか、TLS の使用(または Unix ソケット)、データベースの UTF-8 エンコーディング、ログインロール、スキーマのバージョン、INSERT が許可され UPDATE と DELETE が拒否されること。行は送りません。</translation>
    </message>
    <message>
        <source>Connection: %1</source>
        <translation>接続: %1</translation>
    </message>
    <message>
        <source>Write the service record to FILE as a one-page PDF (private to you; never through a symbolic link, onto a device or a FIFO).</source>
        <translation>サービス記録を 1 ページの PDF として FILE に書き込みます (自分だけが読めるファイル。シンボリックリンクの先、デバイスや FIFO には書き込みません)。</translation>
    </message>
    <message>
        <source>A4 or Letter; default: Letter where the locale measures in inches, else A4.</source>
        <translation>A4 または Letter。既定値: ロケールがインチ単位なら Letter、それ以外は A4。</translation>
    </message>
    <message>
        <source>Writes the service record of one update: a one-page PDF in your language with the unit&apos;s serial, model and revision, the firmware before and after, the verification, the digests of what was sent, the station, the operator, the work order, the start and end with the time zone, the outcome, and the row&apos;s uid and hash, also as a QR code. UID is the row&apos;s uid (history --json shows it); with --server the row is read from the history server.</source>
        <translation>1 回の更新のサービス記録を書き込みます: 利用者の言語による 1 ページの PDF で、機器のシリアル番号・機種・リビジョン、更新前後のファームウェア、確認結果、送信した内容のダイジェスト、ステーション、作業者、作業指示、タイムゾーン付きの開始・終了日時、結果、行の uid とハッシュ (QR コードでも) を記載します。UID は行の uid です (history --json で表示されます)。--server を付けると、行を履歴サーバーから読み込みます。</translation>
    </message>
    <message>
        <source>Where to write the service record: --pdf FILE.</source>
        <translation>サービス記録の書き込み先を --pdf FILE で指定してください。</translation>
    </message>
    <message>
        <source>--page-size takes A4 or Letter, not &quot;%1&quot;.</source>
        <translation>--page-size には A4 または Letter を指定してください (指定された値: &quot;%1&quot;)。</translation>
    </message>
    <message>
        <source>The service record cannot be written to %1: %2</source>
        <translation>サービス記録を %1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Service record of %1 (row %2) written to %3.</source>
        <translation>%1 のサービス記録 (行 %2) を %3 に書き込みました。</translation>
    </message>
    <message>
        <source>%1 unsigned</source>
        <translation>署名なし %1</translation>
    </message>
    <message>
        <source>unsigned: only this station can tell</source>
        <translation>署名なし: このステーションにしか確かめられません</translation>
    </message>
    <message>
        <source>Shows the recorded updates, newest first. A running update whose program is gone shows as interrupted. Also: history report, history receipt, history push, history init-server, history check-server, history station, history verify.</source>
        <translation>記録された更新を新しい順に表示します。プログラムが終了した実行中の更新は中断として表示されます。ほかに: history report、history receipt、history push、history init-server、history check-server、history station、history verify。</translation>
    </message>
    <message>
        <source>%1 left by their process (interrupted, or the read after the restart never came)</source>
        <translation>プロセスが残したまま %1 行（中断、または再起動後の読み取りが来なかった）</translation>
    </message>
</context>
<context>
    <name>HistoryOutbox</name>
    <message>
        <source>no answer in %1 seconds</source>
        <translation>%1 秒以内に応答がありません</translation>
    </message>
</context>
<context>
    <name>HistoryReport</name>
    <message>
        <source>Qt&apos;s SQLite driver is not installed</source>
        <translation>Qt の SQLite ドライバーがインストールされていません</translation>
    </message>
    <message>
        <source>Units per hour: the units divided by the hours at work, the local clock hours in which at least one attempt started.</source>
        <translation>1 時間あたりの台数: 台数を稼働時間で割った値。稼働時間は、少なくとも 1 回の試行が始まった現地時刻の時間帯 (1 時間単位) の数です。</translation>
    </message>
    <message>
        <source>How the figures are counted. Every recorded row is an attempt and is one of: ok; failed (stopped and interrupted included); left as it was (the unit already ran the build&apos;s version or a newer one, so it needed no update); unfinished (still running in the record, whoever reads it). Units are distinct serials. First-pass yield: of the units that needed an update and whose first attempt ever recorded lies in the period (earlier attempts are looked up before the period), the share whose first attempt ended ok; units left as they were stay out of it, and each unit counts for the station and operator of that first attempt. Median time: of the successful updates only. Days are this computer&apos;s local days, from one local midnight to the next as its time zone has them. The firmware table counts each unit once, by its latest row; units with no known model have their own row, and a unit whose latest row installed a release file shows that release (the first digits of the file&apos;s SHA-256).</source>
        <translation>数値の数え方。記録された各行は 1 回の試行で、次のいずれかです: 成功、失敗 (中止と中断を含む)、更新不要 (ユニットがすでにビルドのバージョンかそれより新しいものを実行していたため、更新の必要がなかった)、未完了 (読む人に関係なく、記録上まだ実行中)。ユニット数は異なるシリアルの数です。初回合格率: 更新が必要で、記録上最初の試行が期間内にあるユニット (期間より前の試行も調べます) のうち、最初の試行が成功した割合です。更新不要のユニットは含めず、各ユニットはその最初の試行のステーションとオペレーターに数えます。所要時間の中央値: 成功した更新のみ。日はこのコンピューターの現地の日で、タイムゾーンが定める現地の午前 0 時から次の午前 0 時までです。ファームウェアの表は各ユニットを最新の行で 1 回だけ数え、モデルが不明なユニットは独自の行になり、最新の行でリリースファイルをインストールしたユニットにはそのリリース (ファイルの SHA-256 の先頭の桁) を示します。</translation>
    </message>
</context>
<context>
    <name>HistoryServer</name>
    <message>
        <source>Qt&apos;s PostgreSQL driver (QPSQL) is not installed.</source>
        <translation>Qt の PostgreSQL ドライバー (QPSQL) がインストールされていません。</translation>
    </message>
    <message>
        <source>out of memory</source>
        <translation>メモリー不足</translation>
    </message>
    <message>
        <source>Bad history server setting: %1</source>
        <translation>履歴サーバーの設定が正しくありません: %1</translation>
    </message>
    <message>
        <source>Bad history server setting: %1 may not contain &apos;;&apos;</source>
        <translation>履歴サーバーの設定が正しくありません: %1 に &apos;;&apos; は使えません</translation>
    </message>
    <message>
        <source>The history server&apos;s schema (version %1) is newer than this updater&apos;s (version %2).</source>
        <translation>履歴サーバーのスキーマ (バージョン %1) はこのアップデートツールのもの (バージョン %2) より新しいです。</translation>
    </message>
    <message>
        <source>Warning: the history server is used without a checked TLS connection (--allow-insecure-server or history/insecure=true): the rows may go to another server, and be read on the way.</source>
        <translation>警告: 履歴サーバーを確認済みの TLS 接続なしで使っています(--allow-insecure-server または history/insecure=true): 行が別のサーバーに届いたり、途中で読まれたりするおそれがあります。</translation>
    </message>
    <message>
        <source>over TCP with sslmode=%1</source>
        <translation>sslmode=%1 の TCP で</translation>
    </message>
    <message>
        <source>the history server is reached %1, so nobody checks that the rows go to the real server: add sslmode=verify-full and sslrootcert=FILE (the authority that signed the server&apos;s certificate) to the connection string, or use a Unix socket (host=/run/postgresql); libpq also reads PGHOST, PGHOSTADDR, PGSSLMODE, PGSERVICE and the service file</source>
        <translation>履歴サーバーに %1 接続するため、行が本物のサーバーに届くことを誰も確かめません: 接続文字列に sslmode=verify-full と sslrootcert=FILE(サーバー証明書に署名した認証局)を加えるか、Unix ソケット(host=/run/postgresql)を使ってください。libpq は PGHOST、PGHOSTADDR、PGSSLMODE、PGSERVICE とサービスファイルも読みます</translation>
    </message>
    <message>
        <source>Qt&apos;s PostgreSQL driver gives no libpq connection to check.</source>
        <translation>Qt の PostgreSQL ドライバーが確認できる libpq の接続を渡しません。</translation>
    </message>
    <message>
        <source>row %1 (%2)</source>
        <translation>行 %1 (%2)</translation>
    </message>
    <message>
        <source>%1 on the history server is not UTF-8 text, so it cannot be read; the rest of the record is as it was (%2)</source>
        <translation>履歴サーバーの %1 が UTF-8 のテキストでないため読めません。記録のほかの部分はそのままです (%2)</translation>
    </message>
    <message>
        <source>the history server&apos;s database has the encoding %1, where a row may hold bytes that cannot be read back: make it with CREATE DATABASE … ENCODING &apos;UTF8&apos; TEMPLATE template0 (see docs/history-server.md)</source>
        <translation>履歴サーバーのデータベースのエンコーディングが %1 で、読み戻せないバイトを行が持つことがあります: CREATE DATABASE … ENCODING &apos;UTF8&apos; TEMPLATE template0 で作成してください(docs/history-server.md 参照)</translation>
    </message>
    <message>
        <source>over %1</source>
        <translation>%1 で</translation>
    </message>
    <message>
        <source>the history server&apos;s schema (version %1) has no stations yet: run history init-server as its owner</source>
        <translation>履歴サーバーのスキーマ(バージョン %1)にはまだステーションがありません: 所有者として history init-server を実行してください</translation>
    </message>
    <message>
        <source>not a PEM X.509 certificate</source>
        <translation>PEM 形式の X.509 証明書ではありません</translation>
    </message>
</context>
<context>
    <name>HistoryServerReleases</name>
    <message>
        <source>the release %1 is not on the history server</source>
        <translation>リリース %1 は履歴サーバーにありません</translation>
    </message>
</context>
<context>
    <name>HistoryServerSettings</name>
    <message>
        <source>Warning: the history server&apos;s password is on the command line, where every user of this machine can read it (ps); keep it in ~/.pgpass (mode 0600) instead.</source>
        <translation>警告: 履歴サーバーのパスワードがコマンドラインにあり、このマシンのすべてのユーザーが読めます(ps)。代わりに ~/.pgpass(モード 0600)に置いてください。</translation>
    </message>
    <message>
        <source>Warning: %1 holds the history server&apos;s password and others can read it; keep the password in ~/.pgpass (mode 0600) instead.</source>
        <translation>警告: %1 に履歴サーバーのパスワードがあり、ほかのユーザーが読めます。パスワードは代わりに ~/.pgpass(モード 0600)に置いてください。</translation>
    </message>
</context>
<context>
    <name>HistoryServerTransport</name>
    <message>
        <source>a Unix socket in %1</source>
        <translation>%1 の Unix ソケット</translation>
    </message>
    <message>
        <source>TCP to %1, TLS with sslmode=%2</source>
        <translation>%1 への TCP、sslmode=%2 の TLS</translation>
    </message>
    <message>
        <source>TCP to %1, without TLS</source>
        <translation>%1 への TCP、TLS なし</translation>
    </message>
</context>
<context>
    <name>HistorySignature</name>
    <message>
        <source>not a PEM private key this updater can read (or its passphrase is wrong)</source>
        <translation>この更新プログラムが読める PEM 形式の秘密鍵ではありません(またはパスフレーズが違います)</translation>
    </message>
</context>
<context>
    <name>HistoryState</name>
    <message>
        <source>running</source>
        <translation>実行中</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>interrupted</source>
        <translation>中断</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>current</source>
        <translation>最新</translation>
    </message>
    <message>
        <source>older package</source>
        <translation>パッケージが旧版</translation>
    </message>
</context>
<context>
    <name>InfoCommand</name>
    <message>
        <source>Shows what this build installs.</source>
        <translation>このビルドがインストールする内容を表示します。</translation>
    </message>
    <message>
        <source>Title:          %1</source>
        <translation>タイトル:            %1</translation>
    </message>
    <message>
        <source>Model name:     %1</source>
        <translation>機種名:              %1</translation>
    </message>
    <message>
        <source>Hardware type:  %1</source>
        <translation>ハードウェア種別:    %1</translation>
    </message>
    <message>
        <source>Revision limit: %1</source>
        <translation>対象外リビジョン数:  %1</translation>
    </message>
    <message>
        <source>Version:        %1</source>
        <translation>バージョン:          %1</translation>
    </message>
    <message>
        <source>Language:       %1</source>
        <translation>言語:                %1</translation>
    </message>
    <message>
        <source>Application package</source>
        <translation>アプリケーションパッケージ</translation>
    </message>
    <message>
        <source>Language package</source>
        <translation>言語パッケージ</translation>
    </message>
    <message>
        <source>%1: not installed by this build</source>
        <translation>%1: このビルドではインストールしません</translation>
    </message>
    <message>
        <source>%1: %2 bytes, %3 frames, valid</source>
        <translation>%1: %2 バイト、%3 フレーム、正常</translation>
    </message>
    <message>
        <source>%1: invalid: %2</source>
        <translation>%1: 正しくありません: %2</translation>
    </message>
    <message>
        <source>%1 SHA-256: %2</source>
        <translation>%1 SHA-256: %2</translation>
    </message>
</context>
<context>
    <name>InterruptPolicy</name>
    <message>
        <source>An update is still running and will be finished; stopping it now would leave the monitor without complete firmware. To abort anyway, press Ctrl+C again: the update then stops after the current frame.</source>
        <translation>更新を実行中のため、このまま完了させます。今停止すると、機器のファームウェアが不完全なままになります。それでも中止する場合は、もう一度 Ctrl+C を押してください。現在のフレームの後で更新を停止します。</translation>
    </message>
    <message>
        <source>%1 received: an update is still running and will be finished first, then the program ends; stopping it now would leave the monitor without complete firmware. To abort anyway, press Ctrl+C (or send SIGINT): the update then stops after the current frame.</source>
        <translation>%1 を受け取りました。実行中の更新を完了させてから終了します。今停止すると、機器のファームウェアが不完全なままになります。それでも中止する場合は、Ctrl+C を押してください (または SIGINT を送ってください)。現在のフレームの後で更新を停止します。</translation>
    </message>
    <message>
        <source>Stopping after the current frame...</source>
        <translation>現在のフレームの後で停止します…</translation>
    </message>
</context>
<context>
    <name>ListCommand</name>
    <message>
        <source>Lists the attached monitors and whether this build fits them.</source>
        <translation>接続されている機器と、このビルドが対応しているかを一覧表示します。</translation>
    </message>
    <message>
        <source>No monitor attached.</source>
        <translation>機器が接続されていません。</translation>
    </message>
    <message>
        <source>%1  %2  model %3  hardware revision %4  firmware %5  %6</source>
        <translation>%1  %2  機種 %3  ハードウェアリビジョン %4  ファームウェア %5  %6</translation>
    </message>
    <message>
        <source>%1  %2  %3</source>
        <translation>%1  %2  %3</translation>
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
        <source>Update history</source>
        <translation>更新履歴</translation>
    </message>
</context>
<context>
    <name>MonitorLock</name>
    <message>
        <source>another process</source>
        <translation>別のプロセス</translation>
    </message>
    <message>
        <source>process %1</source>
        <translation>プロセス %1</translation>
    </message>
    <message>
        <source>process %1 (%2)</source>
        <translation>プロセス %1 (%2)</translation>
    </message>
</context>
<context>
    <name>ProgressPrinter</name>
    <message>
        <source>%1: model %2, hardware revision %3, firmware %4</source>
        <translation>%1: 機種 %2、ハードウェアリビジョン %3、ファームウェア %4</translation>
    </message>
    <message>
        <source>%1: %2 package: erasing flash, do not power off</source>
        <translation>%1: %2 パッケージ: FLASHを消去しています。電源を切らないでください</translation>
    </message>
    <message>
        <source>%1: %2 package: all %3 bytes sent</source>
        <translation>%1: %2 パッケージ: 全 %3 バイトを送信しました</translation>
    </message>
    <message>
        <source>%1: %2 package: %3% (%4 of %5 bytes)</source>
        <translation>%1: %2 パッケージ: %3% (%5 バイト中 %4 バイト)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1: failed (%2): %3</source>
        <translation>%1: 失敗しました (%2): %3</translation>
    </message>
    <message>
        <source>[%1]</source>
        <translation>[%1]</translation>
    </message>
    <message>
        <source>erasing flash</source>
        <translation>FLASH消去中</translation>
    </message>
    <message>
        <source>done</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>%1 KiB/s, %2 left</source>
        <translation>%1 KiB/s、残り %2</translation>
    </message>
    <message>
        <source>%1% %2/%3 KiB</source>
        <translation>%1% %2/%3 KiB</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>updated; after its restart it runs %1.</source>
        <translation>更新しました。再起動後は %1 で動作しています。</translation>
    </message>
    <message>
        <source>the update did not take: after its restart it runs %1, not %2.</source>
        <translation>更新が反映されていません。再起動後も %2 ではなく %1 で動作しています。</translation>
    </message>
    <message>
        <source>the monitor did not come back from its restart in time.</source>
        <translation>モニターが再起動から時間内に戻りませんでした。</translation>
    </message>
    <message>
        <source>%1: failed: %2</source>
        <translation>%1: 失敗: %2</translation>
    </message>
    <message>
        <source>updated; no restart seen, not read again.</source>
        <translation>更新済み。再起動を確認できず再読み取りなし。</translation>
    </message>
</context>
<context>
    <name>RecordKeeper</name>
    <message>
        <source>This update is not being recorded in the update history: %1</source>
        <translation>この更新は更新履歴に記録されていません: %1</translation>
    </message>
    <message>
        <source>The update history file could not be used; it was kept as %1 and a new history was started.</source>
        <translation>更新履歴ファイルを使用できなかったため、%1 として残し、新しい履歴を開始しました。</translation>
    </message>
    <message>
        <source>The update history is locked by another program; waiting up to %1 seconds to record the update...</source>
        <translation>更新履歴が別のプログラムにロックされています。更新を記録するために最大 %1 秒待機しています...</translation>
    </message>
    <message>
        <source>The history server did not take the update&apos;s record (%1); it is kept here and sent later.</source>
        <translation>履歴サーバーが更新の記録を受け付けませんでした (%1)。記録はここに保存され、後で送信されます。</translation>
    </message>
    <message>
        <source>No history server is configured: give --history-server URI, set VANTOR_HISTORY_SERVER, or the setting history/server.</source>
        <translation>履歴サーバーが設定されていません: --history-server URI を指定するか、VANTOR_HISTORY_SERVER または設定 history/server を設定してください。</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a row&apos;s uid (a UUID such as 123e4567-e89b-12d3-a456-426614174000)</source>
        <translation>&quot;%1&quot; は行の uid ではありません (123e4567-e89b-12d3-a456-426614174000 のような UUID です)</translation>
    </message>
    <message>
        <source>the history server has no row %1</source>
        <translation>履歴サーバーに行 %1 はありません</translation>
    </message>
    <message>
        <source>this station&apos;s history has no row %1</source>
        <translation>このステーションの履歴に行 %1 はありません</translation>
    </message>
    <message>
        <source>This build makes no service records: it lacks the QR code library (libqrencode) or Qt&apos;s PDF writer. Make them with the updater on Linux, from this station&apos;s or the server&apos;s rows.</source>
        <translation>このビルドではサービス記録を作成できません: QR コードのライブラリ (libqrencode) か Qt の PDF 出力機能がありません。Linux のアップデーターで、このステーションまたはサーバーの行から作成してください。</translation>
    </message>
    <message>
        <source>the certificate %1 cannot be used: %2</source>
        <translation>証明書 %1 は使えません: %2</translation>
    </message>
    <message>
        <source>a station named %1 is registered already (a retired one keeps its name)</source>
        <translation>%1 という名前のステーションはすでに登録されています(引退したステーションも名前を保ちます)</translation>
    </message>
    <message>
        <source>the history server has no login role %1</source>
        <translation>履歴サーバーにログインロール %1 がありません</translation>
    </message>
    <message>
        <source>no station named %1 is registered and at work</source>
        <translation>%1 という名前の稼働中のステーションは登録されていません</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy cannot be read: %1</source>
        <translation>組織のリリースポリシーを読み込めません: %1</translation>
    </message>
    <message>
        <source>the organisation approves no release for this station: it has no group on the history server</source>
        <translation>組織はこのステーションにリリースを承認していません: 履歴サーバーでグループが登録されていません</translation>
    </message>
    <message>
        <source>the organisation approves no release for the group %1 and the hardware type 0x%2</source>
        <translation>組織はグループ %1 とハードウェア種別 0x%2 にリリースを承認していません</translation>
    </message>
    <message>
        <source>no release %1 is published on the history server (history release publish FILE)</source>
        <translation>リリース %1 は履歴サーバーに公開されていません (history release publish FILE)</translation>
    </message>
    <message>
        <source>several releases are published as %1: name one by its digest: %2</source>
        <translation>%1 として複数のリリースが公開されています。ダイジェストで 1 つを指定してください: %2</translation>
    </message>
    <message>
        <source>This station&apos;s signing key cannot be used (%1): its rows go unsigned, and only this station can tell if they are changed.</source>
        <translation>このステーションの署名鍵を使えません(%1): 行は署名なしで記録され、書き換えられたかどうかはこのステーションにしか確かめられません。</translation>
    </message>
</context>
<context>
    <name>ReleaseCommand</name>
    <message>
        <source>The group of stations (history station add … --group).</source>
        <translation>ステーションのグループ (history station add … --group)。</translation>
    </message>
    <message>
        <source>Only for this group of stations; default: every group.</source>
        <translation>このグループのステーションのみ。既定値: すべてのグループ。</translation>
    </message>
    <message>
        <source>Approved only from this time on (ISO 8601, e.g. 2027-01-05T09:00:00Z); default: now.</source>
        <translation>この時刻以降に限り承認します (ISO 8601、例: 2027-01-05T09:00:00Z)。既定値: 現在。</translation>
    </message>
    <message>
        <source>Halt the release once its attempts fail more often than PERCENT.</source>
        <translation>試行の失敗率が PERCENT を超えたらリリースを停止します。</translation>
    </message>
    <message>
        <source>... counted once there are at least N attempts, over every station.</source>
        <translation>... 全ステーションを通じて試行が N 回以上になってから判定します。</translation>
    </message>
    <message>
        <source>The organisation&apos;s release policy on the history server. The owner publishes signed release files (publish FILE.vrel), approves a release for a group of stations (approve VERSION|DIGEST --group GROUP [--from TIME]), withdraws it (withdraw VERSION|DIGEST [--group GROUP]), sets the rule that halts it everywhere (halt-rule VERSION|DIGEST --above PERCENT --after N) and lets it go on (resume VERSION|DIGEST); list shows each release&apos;s groups, state, attempts, failures and units. A station whose server holds a policy installs only what is approved for its group, neither withdrawn nor halted, and checks every release with its own keys.</source>
        <translation>履歴サーバー上の組織のリリースポリシー。所有者は署名付きリリースファイルを公開し (publish FILE.vrel)、ステーションのグループに承認し (approve VERSION|DIGEST --group GROUP [--from TIME])、取り下げ (withdraw VERSION|DIGEST [--group GROUP])、全体で停止する規則を設定し (halt-rule VERSION|DIGEST --above PERCENT --after N)、再開します (resume VERSION|DIGEST)。list は各リリースのグループ、状態、試行、失敗、台数を表示します。サーバーにポリシーがあるステーションは、自分のグループに承認され、取り下げも停止もされていないものだけを書き込み、すべてのリリースを自分の鍵で確認します。</translation>
    </message>
    <message>
        <source>Keeps a signed release file on the history server, once by its digest. Run it with the owner&apos;s login. Nothing installs it before it is approved for a group.</source>
        <translation>署名付きリリースファイルを、ダイジェストごとに一度だけ履歴サーバーに保存します。所有者のログインで実行してください。グループに承認されるまで、どこにも書き込まれません。</translation>
    </message>
    <message>
        <source>Approves a published release for a group of stations, from now or from TIME; an approval withdrawn before stands again. The owner&apos;s.</source>
        <translation>公開済みのリリースを、現在または TIME からステーションのグループに承認します。以前に取り下げた承認も再び有効になります。所有者が実行します。</translation>
    </message>
    <message>
        <source>Withdraws a release for a group, or for every group: the stations refuse it from their next monitor on. The owner&apos;s.</source>
        <translation>リリースをグループまたはすべてのグループから取り下げます。ステーションは次の機器から拒否します。所有者が実行します。</translation>
    </message>
    <message>
        <source>Halts the release everywhere once at least N attempts, counted over every station, fail more often than PERCENT. An attempt is an update whose monitor was read. The owner&apos;s.</source>
        <translation>全ステーションを通じて試行が N 回以上になり、失敗率が PERCENT を超えたら、リリースを全体で停止します。試行とは機器を読み取った更新です。所有者が実行します。</translation>
    </message>
    <message>
        <source>Lets a halted release go on: its attempts are counted afresh from now, and the halt rule applies to those. The owner&apos;s.</source>
        <translation>停止したリリースを再開します。試行は現在から数え直され、停止規則はそれに適用されます。所有者が実行します。</translation>
    </message>
    <message>
        <source>Shows each published release: its version and digest, the groups it is approved or withdrawn for, its state (approved, withdrawn, halted, published), attempts, failures, the units now on it and its halt rule. Any login may read it.</source>
        <translation>公開済みの各リリースを表示します: バージョンとダイジェスト、承認または取り下げたグループ、状態 (approved、withdrawn、halted、published)、試行、失敗、現在それで動作している台数、停止規則。どのログインでも読めます。</translation>
    </message>
    <message>
        <source>The organisation&apos;s release policy cannot be changed or read: %1</source>
        <translation>組織のリリースポリシーを変更または読み込みできません: %1</translation>
    </message>
    <message>
        <source>approve needs --group GROUP.</source>
        <translation>approve には --group GROUP が必要です。</translation>
    </message>
    <message>
        <source>--from takes a time such as 2027-01-05T09:00:00Z, not &quot;%1&quot;.</source>
        <translation>--from には 2027-01-05T09:00:00Z のような時刻を指定してください (指定された値: &quot;%1&quot;)。</translation>
    </message>
    <message>
        <source>halt-rule needs --above PERCENT (0 up to, not including, 100) and --after N (1 or more).</source>
        <translation>halt-rule には --above PERCENT (0 以上 100 未満) と --after N (1 以上) が必要です。</translation>
    </message>
    <message>
        <source>Release %1 approved for the group %2.</source>
        <translation>リリース %1 をグループ %2 に承認しました。</translation>
    </message>
    <message>
        <source>Release %1 withdrawn for every group (%2).</source>
        <translation>リリース %1 をすべてのグループから取り下げました (%2)。</translation>
    </message>
    <message>
        <source>Release %1 withdrawn for the group %2.</source>
        <translation>リリース %1 をグループ %2 から取り下げました。</translation>
    </message>
    <message>
        <source>Release %1 halts once %2 attempts or more fail more often than %3%.</source>
        <translation>リリース %1 は、試行が %2 回以上で失敗率が %3% を超えると停止します。</translation>
    </message>
    <message>
        <source>Release %1 resumed: its attempts are counted afresh.</source>
        <translation>リリース %1 を再開しました。試行は数え直されます。</translation>
    </message>
    <message>
        <source>history release takes a word: publish, approve, withdraw, halt-rule, resume or list; see %1 --help.</source>
        <translation>history release には publish、approve、withdraw、halt-rule、resume、list のいずれかを指定してください。詳しくは %1 --help を参照してください。</translation>
    </message>
    <message>
        <source>The release file %1 cannot be read: %2</source>
        <translation>リリースファイル %1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>The release file %1 is refused: %2</source>
        <translation>リリースファイル %1 は拒否されました: %2</translation>
    </message>
    <message>
        <source>Release %1 (%2) was published already.</source>
        <translation>リリース %1 (%2) は公開済みです。</translation>
    </message>
    <message>
        <source>Release %1 (%2) published; no group is approved for it yet.</source>
        <translation>リリース %1 (%2) を公開しました。まだどのグループにも承認されていません。</translation>
    </message>
    <message>
        <source>No release is published on the history server.</source>
        <translation>履歴サーバーに公開されたリリースはありません。</translation>
    </message>
    <message>
        <source>%1  %2  hwtype 0x%3  %4  attempts %5, failed %6 (%7%), units on it %8</source>
        <translation>%1  %2  ハードウェア種別 0x%3  %4  試行 %5、失敗 %6 (%7%)、動作中の台数 %8</translation>
    </message>
    <message>
        <source>%1 (withdrawn %2)</source>
        <translation>%1 (取り下げ %2)</translation>
    </message>
    <message>
        <source>%1 (from %2)</source>
        <translation>%1 (%2 から)</translation>
    </message>
    <message>
        <source>groups: %1</source>
        <translation>グループ: %1</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>halt rule: above %1% after %2 attempts%3</source>
        <translation>停止規則: 試行 %2 回以降で %1% 超%3</translation>
    </message>
    <message>
        <source> — HALTED</source>
        <translation> — 停止中</translation>
    </message>
</context>
<context>
    <name>ReleasePolicy</name>
    <message>
        <source>the organisation&apos;s release policy: this build&apos;s packages are not a release published on the history server</source>
        <translation>組織のリリースポリシー: このビルドのパッケージは履歴サーバーに公開されたリリースではありません</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 is not published on the history server</source>
        <translation>組織のリリースポリシー: リリース %1 は履歴サーバーに公開されていません</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: this station has no group on the history server (history station add … --group), so no release is approved for it</source>
        <translation>組織のリリースポリシー: このステーションには履歴サーバーでグループがないため (history station add … --group)、承認されたリリースはありません</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 was withdrawn for the group %2 at %3</source>
        <translation>組織のリリースポリシー: リリース %1 は %3 にグループ %2 から取り下げられました</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 is not approved for the group %2</source>
        <translation>組織のリリースポリシー: リリース %1 はグループ %2 に承認されていません</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 is approved for the group %2 only from %3</source>
        <translation>組織のリリースポリシー: リリース %1 がグループ %2 に承認されるのは %3 からです</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 is halted: %2 of %3 attempts failed, above the rule&apos;s %4% after %5</source>
        <translation>組織のリリースポリシー: リリース %1 は停止中です: %3 回の試行のうち %2 回が失敗し、規則 (試行 %5 回以降で %4%) を超えました</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the release %1 is approved for the group %2 since %3</source>
        <translation>組織のリリースポリシー: リリース %1 は %3 からグループ %2 に承認されています</translation>
    </message>
    <message>
        <source>the organisation&apos;s release policy: the history server could not be reached since %1, and the policy read then is older than history/policy-max-age (%2 s)</source>
        <translation>組織のリリースポリシー: %1 以降履歴サーバーに接続できず、そのとき読んだポリシーは history/policy-max-age (%2 秒) より古くなっています</translation>
    </message>
</context>
<context>
    <name>ReleasePrinter</name>
    <message>
        <source>Release file:   %1</source>
        <translation>リリースファイル: %1</translation>
    </message>
    <message>
        <source>Release SHA-256: %1</source>
        <translation>リリース SHA-256: %1</translation>
    </message>
    <message>
        <source>Release key:    %1</source>
        <translation>リリースの鍵:     %1</translation>
    </message>
    <message>
        <source>Made:           %1</source>
        <translation>作成日時:         %1</translation>
    </message>
    <message>
        <source>Lowest firmware it updates from: %1</source>
        <translation>更新できる最も古いファームウェア: %1</translation>
    </message>
    <message>
        <source>any</source>
        <translation>制限なし</translation>
    </message>
    <message>
        <source>Notes:</source>
        <translation>リリースノート:</translation>
    </message>
    <message>
        <source>Verdict:        accepted</source>
        <translation>判定:             受理</translation>
    </message>
    <message>
        <source>Verdict:        refused: %1</source>
        <translation>判定:             拒否: %1</translation>
    </message>
    <message>
        <source>The release file %1 is refused: %2</source>
        <translation>リリースファイル %1 は拒否されました: %2</translation>
    </message>
</context>
<context>
    <name>ReportCommand</name>
    <message>
        <source>From this day on (YYYY-MM-DD, local time); default: the first.</source>
        <translation>この日から (YYYY-MM-DD、現地時刻)。既定値: 最初の日。</translation>
    </message>
    <message>
        <source>Up to and including this day (YYYY-MM-DD, local time); default: the last.</source>
        <translation>この日まで、この日を含む (YYYY-MM-DD、現地時刻)。既定値: 最後の日。</translation>
    </message>
    <message>
        <source>Only the updates of this station.</source>
        <translation>このステーションの更新のみ。</translation>
    </message>
    <message>
        <source>Also write the report as one self-contained HTML page with charts.</source>
        <translation>レポートを、グラフ付きの自己完結した 1 つの HTML ページとしても書き出します。</translation>
    </message>
    <message>
        <source>Sums up the recorded updates of a period: attempts, units, ok and failed, first-pass yield, per day, per station and per operator, the most frequent failures and the firmware each unit runs. Reads this station&apos;s history, or with --server the organisation&apos;s. Text, JSON, CSV (the per-station table) or an HTML page.</source>
        <translation>期間内に記録された更新を集計します: 試行数、台数、成功と失敗、初回合格率を日別・ステーション別・作業者別に、最も多い失敗と各機器が動作しているファームウェアも示します。このステーションの履歴、または --server で組織の履歴を読み込みます。テキスト、JSON、CSV (ステーション別の表) または HTML ページで出力します。</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(なし)</translation>
    </message>
    <message>
        <source>ATTEMPTS</source>
        <translation>試行</translation>
    </message>
    <message>
        <source>UNITS</source>
        <translation>台数</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>FAILED</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>YIELD</source>
        <translation>初回合格率</translation>
    </message>
    <message>
        <source>MEDIAN S</source>
        <translation>中央値 秒</translation>
    </message>
    <message>
        <source>--json and --csv cannot be combined.</source>
        <translation>--json と --csv は同時に指定できません。</translation>
    </message>
    <message>
        <source>--%1 takes a date as YYYY-MM-DD, not &quot;%2&quot;.</source>
        <translation>--%1 には YYYY-MM-DD 形式の日付を指定してください (指定された値: &quot;%2&quot;)。</translation>
    </message>
    <message>
        <source>--until (%1) is before --since (%2).</source>
        <translation>--until (%1) が --since (%2) より前です。</translation>
    </message>
    <message>
        <source>--station needs a value.</source>
        <translation>--station には値を指定してください。</translation>
    </message>
    <message>
        <source>--html needs a file name.</source>
        <translation>--html にはファイル名を指定してください。</translation>
    </message>
    <message>
        <source>The history server cannot be read: %1</source>
        <translation>履歴サーバーを読み込めません: %1</translation>
    </message>
    <message>
        <source>The update history %1 cannot be read: %2</source>
        <translation>更新履歴 %1 を読み込めません: %2</translation>
    </message>
    <message>
        <source>The report cannot be written to %1: %2</source>
        <translation>レポートを %1 に書き込めません: %2</translation>
    </message>
    <message>
        <source>Updates from %1 to %2, %3</source>
        <translation>%1 から %2 までの更新、%3</translation>
    </message>
    <message>
        <source>every station</source>
        <translation>全ステーション</translation>
    </message>
    <message>
        <source>station %1</source>
        <translation>ステーション %1</translation>
    </message>
    <message>
        <source>No updates recorded in this period.</source>
        <translation>この期間に記録された更新はありません。</translation>
    </message>
    <message>
        <source>Per station:</source>
        <translation>ステーション別:</translation>
    </message>
    <message>
        <source>Per operator:</source>
        <translation>作業者別:</translation>
    </message>
    <message>
        <source>Most frequent failures:</source>
        <translation>最も多い失敗:</translation>
    </message>
    <message>
        <source>Firmware the units run now:</source>
        <translation>各機器が現在動作しているファームウェア:</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(不明)</translation>
    </message>
    <message>
        <source>Per login role:</source>
        <translation>ログインロール別:</translation>
    </message>
    <message>
        <source>AS WERE</source>
        <translation>更新不要</translation>
    </message>
    <message>
        <source>UNFINISHED</source>
        <translation>未完了</translation>
    </message>
    <message>
        <source>FIRST</source>
        <translation>初回</translation>
    </message>
    <message>
        <source>Attempts: %1 (ok %2, failed %3, left as they were %4, unfinished %5)</source>
        <translation>試行: %1 (成功 %2、失敗 %3、更新不要 %4、未完了 %5)</translation>
    </message>
    <message>
        <source>Units: %1, first attempts in the period %2, first-pass yield %3, median time of the successes %4 s</source>
        <translation>ユニット: %1、期間内の初回試行 %2、初回合格率 %3、成功の所要時間の中央値 %4 秒</translation>
    </message>
    <message numerus="yes">
        <source>model %1: %2, %n unit(s)</source>
        <translation>
            <numerusform>モデル %1: %2、%n 台</numerusform>
        </translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>The organisation&apos;s releases (since each was published or resumed):</source>
        <translation>組織のリリース (公開または再開以降):</translation>
    </message>
    <message>
        <source>%1 (%2): %3, groups %4, attempts %5, failed %6, units on it %7</source>
        <translation>%1 (%2): %3、グループ %4、試行 %5、失敗 %6、動作中の台数 %7</translation>
    </message>
    <message>
        <source>HALTED</source>
        <translation>停止中</translation>
    </message>
    <message>
        <source>none</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>UNITS/H</source>
        <translation>台/時</translation>
    </message>
    <message>
        <source>Per work order:</source>
        <translation>作業指示別:</translation>
    </message>
</context>
<context>
    <name>ReportDialog</name>
    <message>
        <source>Fleet report</source>
        <translation>フリートレポート</translation>
    </message>
    <message>
        <source>&amp;From:</source>
        <translation>開始日(&amp;F):</translation>
    </message>
    <message>
        <source>&amp;To:</source>
        <translation>終了日(&amp;T):</translation>
    </message>
    <message>
        <source>&amp;Open report</source>
        <translation>レポートを開く(&amp;O)</translation>
    </message>
    <message>
        <source>The period ends before it begins.</source>
        <translation>期間の終了日が開始日より前です。</translation>
    </message>
    <message>
        <source>the folder %1 cannot be made</source>
        <translation>フォルダー %1 を作成できません</translation>
    </message>
    <message>
        <source>The report cannot be made: %1</source>
        <translation>レポートを作成できません: %1</translation>
    </message>
    <message>
        <source>No browser could be opened. The report is in %1.</source>
        <translation>ブラウザーを開けませんでした。レポートは %1 にあります。</translation>
    </message>
</context>
<context>
    <name>ReportPage</name>
    <message>
        <source>(none)</source>
        <translation>(なし)</translation>
    </message>
    <message>
        <source>%1: %2 ok</source>
        <translation>%1: 成功 %2</translation>
    </message>
    <message>
        <source>%1: %2 failed</source>
        <translation>%1: 失敗 %2</translation>
    </message>
    <message>
        <source>%1: %2 left as they were</source>
        <translation>%1: 更新不要 %2</translation>
    </message>
    <message>
        <source>Attempts per day</source>
        <translation>日別の試行数</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>left as they were (already current)</source>
        <translation>更新不要 (すでに最新)</translation>
    </message>
    <message>
        <source>%1: %2 of %3 units ok at the first attempt</source>
        <translation>%1: %3 台中 %2 台が初回で成功</translation>
    </message>
    <message>
        <source>First-pass yield per station</source>
        <translation>ステーション別の初回合格率</translation>
    </message>
    <message>
        <source>No failures.</source>
        <translation>失敗はありません。</translation>
    </message>
    <message>
        <source>The most frequent failures</source>
        <translation>最も多い失敗</translation>
    </message>
    <message>
        <source>No unit&apos;s firmware is known.</source>
        <translation>ファームウェアが分かっている機器はありません。</translation>
    </message>
    <message>
        <source>Model %1 (%2 units)</source>
        <translation>モデル %1 (%2 台)</translation>
    </message>
    <message>
        <source>%1: %2 units</source>
        <translation>%1: %2 台</translation>
    </message>
    <message>
        <source>The firmware each model&apos;s units run</source>
        <translation>モデル別の動作中ファームウェア</translation>
    </message>
    <message>
        <source>Attempts</source>
        <translation>試行</translation>
    </message>
    <message>
        <source>Units</source>
        <translation>台数</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>失敗</translation>
    </message>
    <message>
        <source>First-pass yield</source>
        <translation>初回合格率</translation>
    </message>
    <message>
        <source>Median time (s)</source>
        <translation>所要時間の中央値 (秒)</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 〜 %2</translation>
    </message>
    <message>
        <source>every station</source>
        <translation>全ステーション</translation>
    </message>
    <message>
        <source>station %1</source>
        <translation>ステーション %1</translation>
    </message>
    <message>
        <source>Fleet report</source>
        <translation>フリートレポート</translation>
    </message>
    <message>
        <source>en</source>
        <extracomment>The language code of the report page: that of this translation.</extracomment>
        <translation>ja</translation>
    </message>
    <message>
        <source>From %1</source>
        <translation>データ元: %1</translation>
    </message>
    <message>
        <source>Made %1</source>
        <translation>作成: %1</translation>
    </message>
    <message>
        <source>Left as they were</source>
        <translation>更新不要</translation>
    </message>
    <message>
        <source>No updates recorded in this period.</source>
        <translation>この期間に記録された更新はありません。</translation>
    </message>
    <message>
        <source>The ten most frequent failures</source>
        <translation>最も多い失敗 (上位 10 件)</translation>
    </message>
    <message>
        <source>Per station</source>
        <translation>ステーション別</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>ステーション</translation>
    </message>
    <message>
        <source>Per operator</source>
        <translation>作業者別</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>作業者</translation>
    </message>
    <message>
        <source>Per login role</source>
        <translation>ログインロール別</translation>
    </message>
    <message>
        <source>Login role</source>
        <translation>ログインロール</translation>
    </message>
    <message>
        <source>unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>%1 to %2: no updates (%3 days)</source>
        <translation>%1 から %2: 更新なし (%3 日)</translation>
    </message>
    <message>
        <source>%1: %2 unfinished</source>
        <translation>%1: 未完了 %2</translation>
    </message>
    <message>
        <source>unfinished</source>
        <translation>未完了</translation>
    </message>
    <message>
        <source>no updates for a week or more</source>
        <translation>1 週間以上更新なし</translation>
    </message>
    <message>
        <source>(unknown)</source>
        <translation>(不明)</translation>
    </message>
    <message>
        <source>Unfinished</source>
        <translation>未完了</translation>
    </message>
    <message>
        <source>First attempts</source>
        <translation>初回試行</translation>
    </message>
    <message>
        <source>Release</source>
        <translation>リリース</translation>
    </message>
    <message>
        <source>Groups approved</source>
        <translation>承認済みのグループ</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状態</translation>
    </message>
    <message>
        <source>Failure share</source>
        <translation>失敗率</translation>
    </message>
    <message>
        <source>Units on it</source>
        <translation>動作中の台数</translation>
    </message>
    <message>
        <source>halted</source>
        <translation>停止中</translation>
    </message>
    <message>
        <source>The organisation&apos;s releases: rollout</source>
        <translation>組織のリリース: 展開状況</translation>
    </message>
    <message>
        <source>Units per hour</source>
        <translation>1 時間あたりの台数</translation>
    </message>
    <message>
        <source>Per work order</source>
        <translation>作業指示別</translation>
    </message>
    <message>
        <source>Work order</source>
        <translation>作業指示</translation>
    </message>
    <message>
        <source>(release %1)</source>
        <translation>(リリース %1)</translation>
    </message>
</context>
<context>
    <name>SafeFileWriter</name>
    <message>
        <source>it is a symbolic link, which is not followed</source>
        <translation>シンボリックリンクです (リンク先はたどりません)</translation>
    </message>
    <message>
        <source>it is a folder</source>
        <translation>フォルダーです</translation>
    </message>
    <message>
        <source>it is not a regular file (a device, a FIFO or a socket)</source>
        <translation>通常のファイルではありません (デバイス、FIFO またはソケット)</translation>
    </message>
</context>
<context>
    <name>ServiceRecord</name>
    <message>
        <source>Verified: after its restart the unit runs %1</source>
        <translation>確認済み: 再起動後、機器は %1 で動作しています</translation>
    </message>
    <message>
        <source>Not taken: after its restart the unit runs %1, not %2</source>
        <translation>反映されず: 再起動後、機器は %2 ではなく %1 で動作しています</translation>
    </message>
    <message>
        <source>Not read: the unit did not come back from its restart in time</source>
        <translation>未確認: 機器が再起動から時間内に戻りませんでした</translation>
    </message>
    <message>
        <source>Not read again after the update</source>
        <translation>更新後の読み取りなし</translation>
    </message>
    <message>
        <source>%1 (installed; not read back)</source>
        <translation>%1 (書き込み済み。読み取りによる確認なし)</translation>
    </message>
    <message>
        <source>%1 (unchanged)</source>
        <translation>%1 (変更なし)</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 分 %2 秒</translation>
    </message>
    <message>
        <source>Sent, but the unit does not run the new firmware</source>
        <translation>送信しましたが、機器は新しいファームウェアで動作していません</translation>
    </message>
    <message>
        <source>Updated</source>
        <translation>更新完了</translation>
    </message>
    <message>
        <source>Failed (code %1)</source>
        <translation>失敗 (コード %1)</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>失敗: %1</translation>
    </message>
    <message>
        <source>Stopped before the end: the unit keeps its old firmware or must be updated again</source>
        <translation>途中で停止: 機器は古いファームウェアのままか、もう一度更新が必要です</translation>
    </message>
    <message>
        <source>Interrupted: the updater ended before the update did</source>
        <translation>中断: 更新が終わる前にアップデーターが終了しました</translation>
    </message>
    <message>
        <source>Already up to date: nothing was sent</source>
        <translation>最新の状態: 何も送信していません</translation>
    </message>
    <message>
        <source>Left alone: the unit runs a newer version than this one</source>
        <translation>変更なし: 機器はこれより新しいバージョンで動作しています</translation>
    </message>
    <message>
        <source>Still running</source>
        <translation>実行中</translation>
    </message>
    <message>
        <source>Serial number</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>機種</translation>
    </message>
    <message>
        <source>Hardware revision</source>
        <translation>ハードウェアリビジョン</translation>
    </message>
    <message>
        <source>Firmware before</source>
        <translation>更新前のファームウェア</translation>
    </message>
    <message>
        <source>Firmware after</source>
        <translation>更新後のファームウェア</translation>
    </message>
    <message>
        <source>Firmware sent</source>
        <translation>送信したファームウェア</translation>
    </message>
    <message>
        <source>Verification</source>
        <translation>確認</translation>
    </message>
    <message>
        <source>Outcome</source>
        <translation>結果</translation>
    </message>
    <message>
        <source>Application package SHA-256</source>
        <translation>アプリケーションパッケージ SHA-256</translation>
    </message>
    <message>
        <source>Language package SHA-256</source>
        <translation>言語パッケージ SHA-256</translation>
    </message>
    <message>
        <source>Release file SHA-256</source>
        <translation>リリースファイル SHA-256</translation>
    </message>
    <message>
        <source>Release key</source>
        <translation>リリースの鍵</translation>
    </message>
    <message>
        <source>Station</source>
        <translation>ステーション</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>作業者</translation>
    </message>
    <message>
        <source>Work order</source>
        <translation>作業指示</translation>
    </message>
    <message>
        <source>Started</source>
        <translation>開始日時</translation>
    </message>
    <message>
        <source>Ended</source>
        <translation>終了日時</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>所要時間</translation>
    </message>
    <message>
        <source>Updater</source>
        <translation>アップデーター</translation>
    </message>
    <message>
        <source>Row uid</source>
        <translation>行の uid</translation>
    </message>
    <message>
        <source>Row hash</source>
        <translation>行のハッシュ</translation>
    </message>
    <message>
        <source>not sealed yet</source>
        <translation>未確定</translation>
    </message>
    <message>
        <source>Service record</source>
        <translation>サービス記録</translation>
    </message>
    <message>
        <source>Firmware update of one monitor, as the station&apos;s update history records it. The QR code holds the row&apos;s uid and hash.</source>
        <translation>ステーションの更新履歴に記録された、1 台の機器のファームウェア更新です。QR コードには行の uid とハッシュが入っています。</translation>
    </message>
    <message>
        <source>vantor-updater history verify checks that the row is unchanged; vantor-updater history receipt %1 makes this page again.</source>
        <translation>vantor-updater history verify で行が変更されていないことを確認できます。vantor-updater history receipt %1 でこのページを再作成できます。</translation>
    </message>
    <message>
        <source>Service record %1</source>
        <translation>サービス記録 %1</translation>
    </message>
</context>
<context>
    <name>StationCommand</name>
    <message>
        <source>The login role the station logs in as: the only one whose rows may name the station.</source>
        <translation>ステーションがログインするロール: このステーションを名乗る行を書けるのはこのロールだけです。</translation>
    </message>
    <message>
        <source>The station&apos;s TLS client certificate (PEM), kept on the server.</source>
        <translation>ステーションの TLS クライアント証明書(PEM)。サーバーに保存されます。</translation>
    </message>
    <message>
        <source>The group the station belongs to.</source>
        <translation>ステーションが属するグループ。</translation>
    </message>
    <message>
        <source>The stations registered on the history server, as its owner: add binds a station&apos;s name to the login role that alone may write its rows, with its certificate and group; list shows them; retire ends a station&apos;s writing, and its rows stay. Once the first station is registered the server refuses a row whose station is not bound to the login that sends it, a row without hashes once the station&apos;s chain has begun and a row that does not follow the station&apos;s last one.</source>
        <translation>履歴サーバーに登録されたステーションを所有者として扱います: add はステーションの名前を、その行を書ける唯一のログインロールに結び付け、証明書とグループを保存します。list は一覧を表示します。retire はステーションの書き込みを終わらせ、その行は残ります。最初のステーションが登録されると、サーバーは送信したログインに結び付いていないステーションの行、チェーンが始まった後のハッシュのない行、ステーションの最後の行に続かない行を拒否します。</translation>
    </message>
    <message>
        <source>No station is registered: any login may write any station&apos;s rows.</source>
        <translation>ステーションは登録されていません: どのログインもどのステーションの行でも書けます。</translation>
    </message>
    <message>
        <source>%1: login role %2</source>
        <translation>%1: ログインロール %2</translation>
    </message>
    <message>
        <source>, group %1</source>
        <translation>、グループ %1</translation>
    </message>
    <message>
        <source>, added %1</source>
        <translation>、登録 %1</translation>
    </message>
    <message>
        <source>, retired %1</source>
        <translation>、引退 %1</translation>
    </message>
    <message>
        <source>Say add, list or retire.</source>
        <translation>add、list、retire のいずれかを指定してください。</translation>
    </message>
    <message>
        <source>Unknown word &quot;%1&quot;: say add, list or retire.</source>
        <translation>不明な語「%1」: add、list、retire のいずれかを指定してください。</translation>
    </message>
    <message>
        <source>list takes no name.</source>
        <translation>list には名前を付けません。</translation>
    </message>
    <message>
        <source>%1 takes one station&apos;s name.</source>
        <translation>%1 にはステーションの名前を 1 つ指定します。</translation>
    </message>
    <message>
        <source>--login-role, --certificate and --group go with add.</source>
        <translation>--login-role、--certificate、--group は add と一緒に使います。</translation>
    </message>
    <message>
        <source>add needs --login-role ROLE and --certificate FILE.</source>
        <translation>add には --login-role ROLE と --certificate FILE が必要です。</translation>
    </message>
    <message>
        <source>A station&apos;s name cannot be empty.</source>
        <translation>ステーションの名前は空にできません。</translation>
    </message>
    <message>
        <source>The station cannot be added: %1</source>
        <translation>ステーションを登録できません: %1</translation>
    </message>
    <message>
        <source>The station cannot be retired: %1</source>
        <translation>ステーションを引退させられません: %1</translation>
    </message>
    <message>
        <source>The stations cannot be read: %1</source>
        <translation>ステーションを読めません: %1</translation>
    </message>
    <message>
        <source>Station %1 added: only the login role %2 may write its rows.</source>
        <translation>ステーション %1 を登録しました: その行を書けるのはログインロール %2 だけです。</translation>
    </message>
    <message>
        <source>Station %1 retired: it writes no more rows, and its rows stay.</source>
        <translation>ステーション %1 を引退させました: これ以上行を書かず、その行は残ります。</translation>
    </message>
</context>
<context>
    <name>UpdateCommand</name>
    <message>
        <source>Updates the attached monitor, the one chosen, or all of them.</source>
        <translation>接続されている機器、選択した機器、またはすべての機器を更新します。</translation>
    </message>
    <message>
        <source>Update only the monitor with this serial number.</source>
        <translation>このシリアル番号の機器だけを更新します。</translation>
    </message>
    <message>
        <source>Update only the monitor at this path (as `list` shows it).</source>
        <translation>このパス (`list` で表示されるもの) の機器だけを更新します。</translation>
    </message>
    <message>
        <source>Update every attached monitor at once.</source>
        <translation>接続されているすべての機器を同時に更新します。</translation>
    </message>
    <message>
        <source>Wait up to SECONDS for a (matching) monitor to appear.</source>
        <translation>(条件に合う) 機器が接続されるまで、最大 SECONDS 秒待ちます。</translation>
    </message>
    <message>
        <source>After each monitor, wait for the next one to be plugged in; Ctrl+C ends. A monitor taken off for the next before its restart was seen is no failure, unless --verify is given.</source>
        <translation>1 台終わるごとに、次の機器が接続されるのを待ちます。Ctrl+C で終了します。再起動を確認する前に次の機器と交換された機器は、--verify を指定しない限り失敗になりません。</translation>
    </message>
    <message>
        <source>Choose one of --serial, --path and --all.</source>
        <translation>--serial、--path、--all のいずれか 1 つを指定してください。</translation>
    </message>
    <message>
        <source>--serial and --path need a value.</source>
        <translation>--serial と --path には値を指定してください。</translation>
    </message>
    <message>
        <source>No monitor found.</source>
        <translation>機器が見つかりません。</translation>
    </message>
    <message>
        <source>No attached monitor matches. Attached:</source>
        <translation>条件に合う機器が接続されていません。接続されている機器:</translation>
    </message>
    <message>
        <source>Several monitors are attached:</source>
        <translation>複数の機器が接続されています:</translation>
    </message>
    <message>
        <source>Choose one with --serial SERIAL (or --path PATH), or update them all with --all.</source>
        <translation>--serial SERIAL (または --path PATH) で 1 台を選ぶか、--all ですべてを更新してください。</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Updated: %1%2</source>
        <translation>更新成功: %1 台%2</translation>
    </message>
    <message>
        <source>Failed: %1%2</source>
        <translation>更新失敗: %1 台%2</translation>
    </message>
    <message>
        <source>--wait takes a number of seconds from 0 to %1, not &quot;%2&quot;.</source>
        <translation>--wait には 0 から %1 までの秒数を指定してください (指定された値: %2)。</translation>
    </message>
    <message>
        <source>%1 is being updated by another program (%2); it is updated here once that has ended.</source>
        <translation>%1 は別のプログラム (%2) が更新中です。その更新が終わってからここで更新します。</translation>
    </message>
    <message>
        <source>This station&apos;s name, kept in each record (default: the setting, or the host name).</source>
        <translation>このステーションの名前。各記録に保存されます (既定値: 設定、またはホスト名)。</translation>
    </message>
    <message>
        <source>After the update, wait up to SECONDS for the monitor to restart and check that it runs this build&apos;s version (with --loop: how long a restarted monitor is read instead of updated; default 120).</source>
        <translation>更新後、モニターの再起動を最大 SECONDS 秒待ち、このビルドのバージョンで動作しているか確認します（--loop では、再起動したモニターを更新せず読み取る期間。既定 120）。</translation>
    </message>
    <message>
        <source>Update a monitor that already runs this build&apos;s version.</source>
        <translation>すでにこのビルドのバージョンで動作しているモニターも更新します。</translation>
    </message>
    <message>
        <source>Update a monitor that runs a newer version than this build&apos;s.</source>
        <translation>このビルドより新しいバージョンで動作しているモニターも更新します。</translation>
    </message>
    <message>
        <source>--verify takes a number of seconds above 0 up to %1, not &quot;%2&quot;.</source>
        <translation>--verify には 0 より大きく %1 以下の秒数を指定してください（&quot;%2&quot; ではなく）。</translation>
    </message>
    <message>
        <source>The serial on the unit&apos;s label: a monitor whose USB serial differs is refused before a byte is sent (exit code %1), and recorded.</source>
        <translation>機器のラベルのシリアル番号。USB シリアル番号が異なる機器は、1 バイトも送る前に拒否され (終了コード %1)、記録に残ります。</translation>
    </message>
    <message>
        <source>--expect-serial needs a value.</source>
        <translation>--expect-serial には値が必要です。</translation>
    </message>
</context>
<context>
    <name>UpdateHistory</name>
    <message>
        <source>the history file was written by a newer updater (schema version %1); it is left as it is</source>
        <translation>履歴ファイルは新しいバージョンのアップデートツールで作成されています (スキーマ バージョン %1)。ファイルはそのまま残します</translation>
    </message>
    <message>
        <source>the file is another program&apos;s database</source>
        <translation>このファイルは別のプログラムのデータベースです</translation>
    </message>
    <message>
        <source>the history file is damaged and could not be moved aside</source>
        <translation>履歴ファイルが破損しており、別名で退避できませんでした</translation>
    </message>
    <message>
        <source>Qt&apos;s SQLite driver is not installed</source>
        <translation>Qt の SQLite ドライバーがインストールされていません</translation>
    </message>
    <message>
        <source>the folder %1 cannot be created</source>
        <translation>フォルダー %1 を作成できません</translation>
    </message>
    <message>
        <source>the history file stays unusable after it was moved aside</source>
        <translation>履歴ファイルを退避した後も使用できません</translation>
    </message>
    <message>
        <source>%1 is a symbolic link; the update history does not follow one</source>
        <translation>%1 はシンボリックリンクです。更新履歴はシンボリックリンクをたどりません</translation>
    </message>
    <message>
        <source>%1 cannot be created: %2</source>
        <translation>%1 を作成できません: %2</translation>
    </message>
    <message>
        <source>the history file is gone</source>
        <translation>履歴ファイルがなくなりました</translation>
    </message>
    <message>
        <source>the history file says it has schema version %1 but has the columns of version %2: it was set back, and is damaged</source>
        <translation>履歴ファイルはスキーマのバージョン %1 を名乗っていますが、バージョン %2 の列があります: バージョンが戻されており、破損しています</translation>
    </message>
</context>
<context>
    <name>UpdateOutcome</name>
    <message>
        <source>Update finished.</source>
        <translation>更新が完了しました。</translation>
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
    <message>
        <source>File format error.</source>
        <translation>更新ファイルの形式が正しくありません。</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>機器が見つかりません。</translation>
    </message>
    <message>
        <source>The monitor is connected but cannot be opened: this user has no permission to use it.

Install the udev rule 70-vantor-monitor.rules (the updater&apos;s package does), run

sudo udevadm control --reload-rules
sudo udevadm trigger

and plug the monitor in again.</source>
        <translation>機器は接続されていますが、このユーザーには使用する権限がないため開けません。

udev ルール 70-vantor-monitor.rules をインストールし (本ツールのパッケージに含まれています)、次のコマンドを実行してください。

sudo udevadm control --reload-rules
sudo udevadm trigger

その後、機器を接続し直してください。</translation>
    </message>
    <message>
        <source>Update stopped after the current frame; the monitor needs a new update.</source>
        <translation>現在のフレームの後で更新を停止しました。機器をもう一度更新してください。</translation>
    </message>
    <message>
        <source>The monitor is being updated by another program.</source>
        <translation>この機器は別のプログラムが更新中です。</translation>
    </message>
    <message>
        <source>The monitor already runs this build&apos;s version.</source>
        <translation>モニターはすでにこのビルドのバージョンで動作しています。</translation>
    </message>
    <message>
        <source>The monitor runs a newer version than this build installs; it was left as it is.</source>
        <translation>モニターはこのビルドがインストールするものより新しいバージョンで動作しているため、変更しませんでした。</translation>
    </message>
    <message>
        <source>The monitor runs firmware older than the release&apos;s lowest starting version (min_from); it was left as it is.</source>
        <translation>機器のファームウェアがリリースの更新可能な最低バージョン (min_from) より古いため、変更しませんでした。</translation>
    </message>
    <message>
        <source>The release file was refused; nothing was sent.</source>
        <translation>リリースファイルが拒否されたため、何も送信しませんでした。</translation>
    </message>
    <message>
        <source>The release file is signed by a key that is not trusted or was revoked; nothing was sent.</source>
        <translation>リリースファイルが信頼されていない鍵または失効した鍵で署名されているため、何も送信しませんでした。</translation>
    </message>
    <message>
        <source>The organisation&apos;s release policy does not allow this firmware here now; nothing was sent.</source>
        <translation>組織のリリースポリシーにより、現在ここではこのファームウェアを書き込めません。何も送信しませんでした。</translation>
    </message>
    <message>
        <source>The unit&apos;s serial is not the one on its label; nothing was sent.</source>
        <translation>機器のシリアル番号がラベルと一致しません。何も送っていません。</translation>
    </message>
</context>
<context>
    <name>UpdateVerdict</name>
    <message>
        <source>ok</source>
        <translation>適合</translation>
    </message>
    <message>
        <source>model-mismatch</source>
        <translation>機種不一致</translation>
    </message>
    <message>
        <source>hardware-refused</source>
        <translation>ハードウェア不一致</translation>
    </message>
    <message>
        <source>link-failure</source>
        <translation>通信失敗</translation>
    </message>
    <message>
        <source>device-refused</source>
        <translation>機器が拒否</translation>
    </message>
    <message>
        <source>no-reply</source>
        <translation>応答なし</translation>
    </message>
    <message>
        <source>bad-packages</source>
        <translation>パッケージ不良</translation>
    </message>
    <message>
        <source>not-found</source>
        <translation>見つかりません</translation>
    </message>
    <message>
        <source>permission-denied</source>
        <translation>アクセス権なし</translation>
    </message>
    <message>
        <source>in-use</source>
        <translation>使用中</translation>
    </message>
    <message>
        <source>current</source>
        <translation>最新</translation>
    </message>
    <message>
        <source>older-package</source>
        <translation>パッケージが古い</translation>
    </message>
    <message>
        <source>below-min-from</source>
        <translation>開始版より古い</translation>
    </message>
    <message>
        <source>bad-release</source>
        <translation>リリース不良</translation>
    </message>
    <message>
        <source>untrusted-release</source>
        <translation>未信頼のリリース</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>中止</translation>
    </message>
    <message>
        <source>serial-mismatch</source>
        <translation>シリアル不一致</translation>
    </message>
    <message>
        <source>not-approved</source>
        <translation>未承認</translation>
    </message>
</context>
</TS>
