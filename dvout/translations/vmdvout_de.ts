<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>DVPlayerToolbar</name>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="51"/>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="52"/>
        <source>Rewind</source>
        <translation>Zurückspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="53"/>
        <source>Rewind tape</source>
        <translation>Band zurückspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="55"/>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="56"/>
        <source>Fast rewind</source>
        <translation>Schnell zurück</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="57"/>
        <source>Fast rewind tape</source>
        <translation>Band schnell zurückspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="59"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="60"/>
        <source>Stop playing or winding</source>
        <translation>Wiedergabe oder Spulen anhalten</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="62"/>
        <source>Play</source>
        <translation>Wiedergabe</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="63"/>
        <source>Playback video</source>
        <translation>Video abspielen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="64"/>
        <source>Playback video of DV-Device</source>
        <translation>Video des DV-Geräts abspielen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="66"/>
        <source>Fast forward</source>
        <translation>Schnell vor</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="67"/>
        <source>Wind fast forward</source>
        <translation>Schnell vorspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="68"/>
        <source>Fast wind forward tape</source>
        <translation>Band schnell vorspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="70"/>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="71"/>
        <source>Forward</source>
        <translation>Vorspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="72"/>
        <source>Wind forward tape</source>
        <translation>Band vorspulen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="74"/>
        <source>Frame back</source>
        <translation>Bild zurück</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="75"/>
        <source>One frame back</source>
        <translation>Ein Bild zurück</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="76"/>
        <source>Go one frame back in pause mode</source>
        <translation>In der Pause ein Bild zurück</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="78"/>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="79"/>
        <source>Pause mode</source>
        <translation>Pausenmodus</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="80"/>
        <source>Pause playing</source>
        <translation>Wiedergabe anhalten</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="82"/>
        <source>Frame forward</source>
        <translation>Bild vor</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="83"/>
        <source>One frame forward</source>
        <translation>Ein Bild vor</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="84"/>
        <source>Go one frame forward in pause mode</source>
        <translation>In der Pause ein Bild vor</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="86"/>
        <source>Record</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="87"/>
        <source>Record video</source>
        <translation>Video aufnehmen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="88"/>
        <source>Record incoming data on the DV device</source>
        <translation>Eingehende Daten auf dem DV-Gerät aufnehmen</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="103"/>
        <source>Ostrell DV device remote control</source>
        <translation>Ostrell DV-Geräte-Fernbedienung</translation>
    </message>
    <message>
        <location filename="../../common/remote/DVPlayerToolbar.cpp" line="126"/>
        <source>This is the &lt;b&gt;DV Remote Control&lt;/b&gt; Toolbar. It offers the remote control of a DV device. &lt;b&gt;Note:&lt;/b&gt; If the DV device stops automatically after e.g. rewinding, you have to press the stop button first, before you can press record </source>
        <translation>Dies ist die Werkzeugleiste &lt;b&gt;DV-Fernbedienung&lt;/b&gt;. Sie bietet die Fernsteuerung eines DV-Geräts. &lt;b&gt;Hinweis:&lt;/b&gt; Hält das DV-Gerät z. B. nach dem Zurückspulen von selbst an, müssen Sie erst die Stopp-Taste drücken, bevor Sie Aufnahme drücken können </translation>
    </message>
</context>
<context>
    <name>DVWrite</name>
    <message>
        <location filename="../DVWrite.cpp" line="87"/>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="88"/>
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="89"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="143"/>
        <source>Velmora DVOUT for Linux - Configuration hints</source>
        <translation>Velmora DVOUT für Linux - Hinweise zur Konfiguration</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="144"/>
        <source>No configuration file was found, so this seems to be the first start of Velmora DV Out.&lt;br&gt;&lt;br&gt;Please choose in the menu &lt;b&gt;Settings - DV Format&lt;/b&gt; whether your DV device is a &lt;b&gt;PAL&lt;/b&gt; or an &lt;b&gt;NTSC&lt;/b&gt; device.&lt;br&gt;&lt;br&gt;If the DV device cannot be reached over the IEEE 1394 (FireWire) bus, &lt;b&gt;Help - FireWire hints&lt;/b&gt; tells you what to check.</source>
        <translation>Es wurde keine Konfigurationsdatei gefunden; Velmora DV Out wird also zum ersten Mal gestartet.&lt;br&gt;&lt;br&gt;Bitte wählen Sie im Menü &lt;b&gt;Settings - DV-Format&lt;/b&gt;, ob Ihr DV-Gerät ein &lt;b&gt;PAL&lt;/b&gt;- oder ein &lt;b&gt;NTSC&lt;/b&gt;-Gerät ist.&lt;br&gt;&lt;br&gt;Ist das DV-Gerät über den IEEE-1394-Bus (FireWire) nicht erreichbar, sagt &lt;b&gt;Help - FireWire hints&lt;/b&gt;, was zu prüfen ist.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="162"/>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="163"/>
        <source>Ostrell DV Out for Linux</source>
        <translation>Ostrell DV Out für Linux</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="205"/>
        <source>File Operations</source>
        <translation>Dateioperationen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="210"/>
        <source>Open Project File</source>
        <translation>Projektdatei öffnen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="212"/>
        <source>&lt;p&gt;%1 Click this button to open a &lt;em&gt;new project file&lt;/em&gt;. &lt;br&gt;You can also select the &lt;b&gt;Open&lt;/b&gt; command from the &lt;b&gt;File&lt;/b&gt; menu.&lt;/p&gt;</source>
        <translation>&lt;p&gt;%1 Klicken Sie auf diese Schaltfläche, um eine &lt;em&gt;neue Projektdatei&lt;/em&gt; zu öffnen. &lt;br&gt;Sie können auch den Befehl &lt;b&gt;Open&lt;/b&gt; im Menü &lt;b&gt;File&lt;/b&gt; wählen.&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="216"/>
        <source>Save Project to File</source>
        <translation>Projekt in Datei speichern</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="218"/>
        <source>&lt;p&gt;Click this button to save the project you are editing. You will be prompted for a file name.
You can also select the &lt;b&gt;Save&lt;/b&gt; command from the &lt;b&gt;File&lt;/b&gt; menu.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Klicken Sie auf diese Schaltfläche, um das bearbeitete Projekt zu speichern. Sie werden nach einem Dateinamen gefragt.
Sie können auch den Befehl &lt;b&gt;Save&lt;/b&gt; im Menü &lt;b&gt;File&lt;/b&gt; wählen.&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="247"/>
        <source>DV Format</source>
        <translation>DV-Format</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="250"/>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="251"/>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="252"/>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="283"/>
        <source>Add file</source>
        <translation>Datei hinzufügen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="286"/>
        <source>Click this button to add one or more files to the file list. You can also press &lt;b&gt;Insert&lt;/b&gt; on the keyboard. Files that are not valid DV files are removed from the list again. Only PAL or only NTSC files are accepted: if valid files are removed, switch the format under &lt;b&gt;Settings, DV Format&lt;/b&gt;.</source>
        <translation>Klicken Sie auf diese Schaltfläche, um eine oder mehrere Dateien zur Dateiliste hinzuzufügen. Sie können auch &lt;b&gt;Einfg&lt;/b&gt; auf der Tastatur drücken. Dateien, die keine gültigen DV-Dateien sind, werden wieder aus der Liste entfernt. Es werden nur PAL- oder nur NTSC-Dateien angenommen: Werden gültige Dateien entfernt, stellen Sie das Format unter &lt;b&gt;Settings, DV-Format&lt;/b&gt; um.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="290"/>
        <source>Move up (CTRL+U)</source>
        <translation>Nach oben (STRG+U)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="293"/>
        <source>Click this button to change the position of a file in the filelistbox.The file is moved one position up</source>
        <translation>Klicken Sie auf diese Schaltfläche, um die Position einer Datei in der Dateiliste zu ändern. Die Datei wird eine Position nach oben verschoben</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="297"/>
        <source>Remove File(DEL)</source>
        <translation>Datei entfernen (ENTF)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="298"/>
        <source>Click this button to remove a file from the list.You can also press &lt;b&gt;Delete&lt;/b&gt; on the keyboard</source>
        <translation>Klicken Sie auf diese Schaltfläche, um eine Datei aus der Liste zu entfernen. Sie können auch &lt;b&gt;Entf&lt;/b&gt; auf der Tastatur drücken</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="300"/>
        <source>Move down(CTRL+D)</source>
        <translation>Nach unten (STRG+D)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="303"/>
        <source>Click this button to change the position of a file in the filelistbox.The file is moved one position down</source>
        <translation>Klicken Sie auf diese Schaltfläche, um die Position einer Datei in der Dateiliste zu ändern. Die Datei wird eine Position nach unten verschoben</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="313"/>
        <source>This is the list of the files to play out. Files are added at the selected position with the Add button %1 or the &lt;b&gt;Insert&lt;/b&gt; key. Selecting a file shows its first frame in the preview; the Preview button %2 shows the file frame by frame, without sound and not timed, and Stop %3 or &lt;b&gt;Esc&lt;/b&gt; ends it. The cursor keys move through the list, &lt;b&gt;Insert&lt;/b&gt; adds and &lt;b&gt;Delete&lt;/b&gt; removes a file.</source>
        <translation>Dies ist die Liste der auszuspielenden Dateien. Dateien werden an der gewählten Position mit der Schaltfläche Hinzufügen %1 oder der Taste &lt;b&gt;Einfg&lt;/b&gt; eingefügt. Die Auswahl einer Datei zeigt ihr erstes Bild in der Vorschau; die Schaltfläche Vorschau %2 zeigt die Datei Bild für Bild, ohne Ton und ohne Zeittakt, Stopp %3 oder &lt;b&gt;Esc&lt;/b&gt; beendet sie. Mit den Pfeiltasten bewegen Sie sich durch die Liste, &lt;b&gt;Einfg&lt;/b&gt; fügt hinzu und &lt;b&gt;Entf&lt;/b&gt; entfernt eine Datei.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="328"/>
        <source>Playback on DV-Device</source>
        <translation>Auf dem DV-Gerät ausspielen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="331"/>
        <source>Click this button to play the files from the selected one to the last file of the list on the DV device. &lt;b&gt;Stop&lt;/b&gt; or &lt;b&gt;Esc&lt;/b&gt; stops the playback. This button does not start the recording of the DV device: press the Record button %1 of the remote control for that. The DV device must support the DV format chosen under &lt;b&gt;Settings, DV Format&lt;/b&gt;.</source>
        <translation>Klicken Sie auf diese Schaltfläche, um die Dateien von der gewählten bis zur letzten Datei der Liste auf dem DV-Gerät auszuspielen. &lt;b&gt;Stopp&lt;/b&gt; oder &lt;b&gt;Esc&lt;/b&gt; hält die Wiedergabe an. Diese Schaltfläche startet nicht die Aufnahme des DV-Geräts: Drücken Sie dafür die Aufnahmetaste %1 der Fernbedienung. Das DV-Gerät muss das unter &lt;b&gt;Settings, DV-Format&lt;/b&gt; gewählte DV-Format unterstützen.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="337"/>
        <source>Show preview</source>
        <translation>Vorschau zeigen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="340"/>
        <source>Click this button to play the files from the one selected in the list to the last file of the list in the preview, without sound and not timed: a short overview of whether the right files are chosen and in the right order. &lt;b&gt;Stop&lt;/b&gt; or &lt;b&gt;Esc&lt;/b&gt; ends it.</source>
        <translation>Klicken Sie auf diese Schaltfläche, um die Dateien von der in der Liste gewählten bis zur letzten Datei in der Vorschau abzuspielen, ohne Ton und ohne Zeittakt: ein kurzer Überblick, ob die richtigen Dateien in der richtigen Reihenfolge gewählt sind. &lt;b&gt;Stopp&lt;/b&gt; oder &lt;b&gt;Esc&lt;/b&gt; beendet sie.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="344"/>
        <source>Stop play/record </source>
        <translation>Wiedergabe/Aufnahme anhalten </translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="347"/>
        <source>Click this button to  &lt;b&gt;stop the playback&lt;/b&gt; on the &lt;b&gt;DV&lt;/b&gt; device or the playback of the &lt;b&gt;preview frame&lt;/b&gt;. If this application has the keyboad focus, you may press the  &lt;b&gt;Esc&lt;/b&gt;-Key to stop playback, too.</source>
        <translation>Klicken Sie auf diese Schaltfläche, um &lt;b&gt;die Wiedergabe&lt;/b&gt; auf dem &lt;b&gt;DV&lt;/b&gt;-Gerät oder die Wiedergabe im &lt;b&gt;Vorschaubild&lt;/b&gt; anzuhalten. Hat dieses Programm den Tastaturfokus, können Sie auch die Taste &lt;b&gt;Esc&lt;/b&gt; drücken, um die Wiedergabe anzuhalten.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="365"/>
        <source>Selecting a file in the file list shows its first frame here. The Preview button %1 plays the file without sound and not timed, one frame after the other, until Stop %2 or &lt;b&gt;Esc&lt;/b&gt;.</source>
        <translation>Die Auswahl einer Datei in der Dateiliste zeigt hier ihr erstes Bild. Die Schaltfläche Vorschau %1 spielt die Datei ohne Ton und ohne Zeittakt ab, ein Bild nach dem anderen, bis Stopp %2 oder &lt;b&gt;Esc&lt;/b&gt;.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="475"/>
        <source>Velmora DVOUT for Linux</source>
        <translation>Velmora DVOUT für Linux</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="476"/>
        <source>&lt;b&gt;Velmora DV Out for Linux&lt;/b&gt;&lt;br&gt;&lt;br&gt;Records DV files onto a DV device (camcorder or deck) connected to this computer over the IEEE 1394 (FireWire) bus.&lt;br&gt;&lt;br&gt;More information: https://www.ostrell.com/</source>
        <translation>&lt;b&gt;Velmora DV Out für Linux&lt;/b&gt;&lt;br&gt;&lt;br&gt;Nimmt DV-Dateien auf einem DV-Gerät (Camcorder oder Rekorder) auf, das über den IEEE-1394-Bus (FireWire) mit diesem Rechner verbunden ist.&lt;br&gt;&lt;br&gt;Weitere Informationen: https://www.ostrell.com/</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="486"/>
        <source>Velmora DVOUT for Linux - FIREWIRE Installation hints</source>
        <translation>Velmora DVOUT für Linux - Hinweise zur FIREWIRE-Installation</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="487"/>
        <source>&lt;p&gt;Velmora DV Out reaches the DV device through the kernel&apos;s IEEE 1394 stack (the firewire-core, firewire-ohci modules) and libraw1394 2.x.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Device files:&lt;/b&gt; the bus appears as &lt;tt&gt;/dev/fw0&lt;/tt&gt;, &lt;tt&gt;/dev/fw1&lt;/tt&gt;, ... (one for the card, one for each device on the bus). Remote control and play-out need read and write access to them. Rather than running the program as root, give your user that access with a udev rule, e.g. in &lt;tt&gt;/etc/udev/rules.d/60-velmora-firewire.rules&lt;/tt&gt;:&lt;br&gt;&lt;tt&gt;SUBSYSTEM==&quot;firewire&quot;, GROUP=&quot;video&quot;, MODE=&quot;0660&quot;&lt;/tt&gt;&lt;br&gt;then add yourself to the group &lt;tt&gt;video&lt;/tt&gt;, reload the rules (&lt;tt&gt;udevadm control --reload; udevadm trigger&lt;/tt&gt;) and log in again.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Modules:&lt;/b&gt; they are normally loaded on demand when the card is found; else load them by hand with &lt;tt&gt;modprobe firewire-ohci&lt;/tt&gt;. A kernel built without modules needs IEEE 1394 (FireWire) support built in.&lt;/p&gt;&lt;p&gt;If the remote control does not work, check that the device is switched on, in VCR mode, and listed by the kernel (&lt;tt&gt;dmesg | grep firewire&lt;/tt&gt;).&lt;/p&gt;</source>
        <translation>&lt;p&gt;Velmora DV Out erreicht das DV-Gerät über den IEEE-1394-Stack des Kernels (die Module firewire-core, firewire-ohci) und libraw1394 2.x.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Gerätedateien:&lt;/b&gt; Der Bus erscheint als &lt;tt&gt;/dev/fw0&lt;/tt&gt;, &lt;tt&gt;/dev/fw1&lt;/tt&gt;, ... (eine für die Karte, eine für jedes Gerät am Bus). Fernbedienung und Ausspielen brauchen Lese- und Schreibzugriff darauf. Statt das Programm als root laufen zu lassen, geben Sie Ihrem Benutzer diesen Zugriff mit einer udev-Regel, z. B. in &lt;tt&gt;/etc/udev/rules.d/60-velmora-firewire.rules&lt;/tt&gt;:&lt;br&gt;&lt;tt&gt;SUBSYSTEM==&quot;firewire&quot;, GROUP=&quot;video&quot;, MODE=&quot;0660&quot;&lt;/tt&gt;&lt;br&gt;Fügen Sie sich dann der Gruppe &lt;tt&gt;video&lt;/tt&gt; hinzu, laden Sie die Regeln neu (&lt;tt&gt;udevadm control --reload; udevadm trigger&lt;/tt&gt;) und melden Sie sich neu an.&lt;/p&gt;&lt;p&gt;&lt;b&gt;Module:&lt;/b&gt; Sie werden normalerweise bei Bedarf geladen, wenn die Karte erkannt wird; sonst laden Sie sie von Hand mit &lt;tt&gt;modprobe firewire-ohci&lt;/tt&gt;. Ein Kernel ohne Module braucht fest eingebaute IEEE-1394-Unterstützung (FireWire).&lt;/p&gt;&lt;p&gt;Funktioniert die Fernbedienung nicht, prüfen Sie, ob das Gerät eingeschaltet, im VCR-Modus und vom Kernel erkannt ist (&lt;tt&gt;dmesg | grep firewire&lt;/tt&gt;).&lt;/p&gt;</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="512"/>
        <source>Select one or more files</source>
        <translation>Eine oder mehrere Dateien wählen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="512"/>
        <source>DV Files (*.avi *.AVI)</source>
        <translation>DV-Dateien (*.avi *.AVI)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="528"/>
        <source>Ckecking validity of files ... </source>
        <translation>Gültigkeit der Dateien wird geprüft ... </translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="550"/>
        <source>%1 is no valid DV file. Removed from list.</source>
        <translation>%1 ist keine gültige DV-Datei. Aus der Liste entfernt.</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="553"/>
        <source>All files are Avi DV Files</source>
        <translation>Alle Dateien sind AVI-DV-Dateien</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="624"/>
        <location filename="../DVWrite.cpp" line="676"/>
        <source>DV Filelist (*.dvout)</source>
        <translation>DV-Dateiliste (*.dvout)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="626"/>
        <source>Loading aborted</source>
        <translation>Laden abgebrochen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="644"/>
        <source>Selected file is not a valid project file</source>
        <translation>Die gewählte Datei ist keine gültige Projektdatei</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="660"/>
        <source>Could not write to %1</source>
        <translation>%1 konnte nicht geschrieben werden</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="666"/>
        <source>File %1 saved</source>
        <translation>Datei %1 gespeichert</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="676"/>
        <source>Select DV filelist file</source>
        <translation>DV-Dateiliste wählen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="678"/>
        <source>Saving aborted</source>
        <translation>Speichern abgebrochen</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="725"/>
        <source>Play-out failed: the IEEE 1394 bus cannot be reached (see Help, FireWire hints)</source>
        <translation>Ausspielen fehlgeschlagen: Der IEEE-1394-Bus ist nicht erreichbar (siehe Help, FireWire hints)</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="728"/>
        <source>Play-out failed: none of the files could be sent</source>
        <translation>Ausspielen fehlgeschlagen: Keine der Dateien konnte gesendet werden</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="903"/>
        <source>Status is playing: Stop playing before quitting</source>
        <translation>Status ist Wiedergabe: Vor dem Beenden die Wiedergabe anhalten</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="914"/>
        <source>Velmora DVOUT</source>
        <translation>Velmora DVOUT</translation>
    </message>
    <message>
        <location filename="../DVWrite.cpp" line="914"/>
        <source>Do you want to save the changes to the document?</source>
        <translation>Möchten Sie die Änderungen am Dokument speichern?</translation>
    </message>
    <message>
        <source>%1 has left the bus.</source>
        <translation>%1 hat den Bus verlassen.</translation>
    </message>
    <message>
        <source>%1 is ready.</source>
        <translation>%1 ist bereit.</translation>
    </message>
    <message>
        <source>The device cannot be changed during a play-out.</source>
        <translation>Während des Ausspielens kann das Gerät nicht gewechselt werden.</translation>
    </message>
    <message>
        <source>Playing out to %1.</source>
        <translation>Ausspielen an %1.</translation>
    </message>
    <message>
        <source>The chosen device is not on the bus.</source>
        <translation>Das gewählte Gerät ist nicht am Bus.</translation>
    </message>
    <message>
        <source>Play-out not started: the chosen device is not on the bus.</source>
        <translation>Ausspielen nicht begonnen: Das gewählte Gerät ist nicht am Bus.</translation>
    </message>
    <message>
        <source>Play-out not started: cannot connect to %1: %2</source>
        <translation>Ausspielen nicht begonnen: keine Verbindung zu %1: %2</translation>
    </message>
    <message>
        <source>%1 has left the bus: the play-out stopped after frame %2 of %3.</source>
        <translation>%1 hat den Bus verlassen: Das Ausspielen endete nach Bild %2 von %3.</translation>
    </message>
    <message>
        <source>No DV device on the bus: connect a camcorder or deck and switch it on.</source>
        <translation>Kein DV-Gerät am Bus: Schließen Sie einen Camcorder oder Rekorder an und schalten Sie ihn ein.</translation>
    </message>
    <message>
        <source>DV Device</source>
        <translation>DV-Gerät</translation>
    </message>
    <message>
        <source>The DV format cannot be changed while files are checked or played.</source>
        <translation>Das DV-Format kann nicht geändert werden, während Dateien geprüft oder abgespielt werden.</translation>
    </message>
    <message>
        <source>The files of the list were checked for %1. Switching to %2 empties the list. Empty the list and switch?</source>
        <translation>Die Dateien der Liste wurden für %1 geprüft. Der Wechsel zu %2 leert die Liste. Liste leeren und wechseln?</translation>
    </message>
    <message>
        <source>The check was stopped after %1 of %2 names; the rest were not added.</source>
        <translation>Die Prüfung wurde nach %1 von %2 Namen angehalten; der Rest wurde nicht aufgenommen.</translation>
    </message>
    <message>
        <source>Check stopped</source>
        <translation>Prüfung angehalten</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) not added to the list (see below).</source>
        <translation>
            <numerusform>%n Datei nicht in die Liste aufgenommen (siehe unten).</numerusform>
            <numerusform>%n Datei(en) nicht in die Liste aufgenommen (siehe unten).</numerusform>
        </translation>
    </message>
    <message>
        <source>(empty name): no file is named</source>
        <translation>(leerer Name): keine Datei angegeben</translation>
    </message>
    <message>
        <source>%1: the name cannot be kept in a project file</source>
        <translation>%1: der Name kann nicht in einer Projektdatei stehen</translation>
    </message>
    <message>
        <source>%1: cannot be read (missing, or no permission)</source>
        <translation>%1: nicht lesbar (fehlt, oder keine Berechtigung)</translation>
    </message>
    <message>
        <source>%1: not a DV AVI file</source>
        <translation>%1: keine DV-AVI-Datei</translation>
    </message>
    <message>
        <source>%1: not %2 but the other DV format (see Settings, DV Format)</source>
        <translation>%1: nicht %2, sondern das andere DV-Format (siehe Einstellungen, DV-Format)</translation>
    </message>
    <message>
        <source>The window was not closed: a play-out, preview or check was running. Stop it, then close again.</source>
        <translation>Das Fenster wurde nicht geschlossen: eine Ausspielung, Vorschau oder Prüfung lief. Halten Sie sie an und schließen Sie dann erneut.</translation>
    </message>
    <message>
        <source>Play-out failed at frame %1 of %2: the bus refused the %3 request (%4).</source>
        <translation>Ausspielung bei Bild %1 von %2 fehlgeschlagen: der Bus hat die Anforderung %3 abgelehnt (%4).</translation>
    </message>
    <message>
        <source>Playing file %1 of %2: %3</source>
        <translation>Datei %1 von %2 wird ausgespielt: %3</translation>
    </message>
    <message>
        <source>File %1 of %2, %3 played</source>
        <translation>Datei %1 von %2, %3 ausgespielt</translation>
    </message>
    <message>
        <source>File %1 of %2, %3 played, %4 remaining</source>
        <translation>Datei %1 von %2, %3 ausgespielt, noch %4</translation>
    </message>
    <message>
        <source>Play-out stopped by the user in %1 (file %2 of %3) after %4 of the list.</source>
        <translation>Ausspielung vom Benutzer angehalten in %1 (Datei %2 von %3) nach %4 der Liste.</translation>
    </message>
    <message>
        <source>Play-out done: %1 frames sent (%2).</source>
        <translation>Ausspielung fertig: %1 Bilder gesendet (%2).</translation>
    </message>
    <message>
        <source>%1: could not be opened, left out</source>
        <translation>%1: konnte nicht geöffnet werden, ausgelassen</translation>
    </message>
    <message>
        <source>%1: frame %2 was damaged; the frame before it was sent in its place</source>
        <translation>%1: Bild %2 war beschädigt; an seiner Stelle wurde das Bild davor gesendet</translation>
    </message>
    <message>
        <source>no sound</source>
        <translation>kein Ton</translation>
    </message>
    <message>
        <source>%1: %2 (the first file)</source>
        <translation>%1: %2 (die erste Datei)</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Play-out refused: the files differ in their sound, and a deck records one audio mode on a tape.</source>
        <translation>Ausspielung abgelehnt: die Dateien unterscheiden sich im Ton, und ein Rekorder nimmt auf einem Band nur eine Tonart auf.</translation>
    </message>
    <message>
        <source>&amp;Mastering...</source>
        <translation>&amp;Mastering...</translation>
    </message>
    <message>
        <source>Play-out refused: the frames of the leader or trailer cannot be made (%1).</source>
        <translation>Ausspielung abgelehnt: die Bilder des Vor- oder Nachspanns können nicht erzeugt werden (%1).</translation>
    </message>
    <message>
        <source>the leader</source>
        <translation>dem Vorspann</translation>
    </message>
    <message>
        <source>the trailer</source>
        <translation>dem Nachspann</translation>
    </message>
    <message>
        <source>Play-out refused: there is no device to put into record (see Settings, DV Device and Mastering).</source>
        <translation>Ausspielung abgelehnt: es gibt kein Gerät, das auf Aufnahme geschaltet werden kann (siehe Settings, DV-Gerät und Mastering).</translation>
    </message>
    <message>
        <source>Playing %1 (%2)</source>
        <translation>Ausspielung von %1 (%2)</translation>
    </message>
    <message>
        <source>Playing %1, %2 played</source>
        <translation>Ausspielung von %1, %2 ausgespielt</translation>
    </message>
    <message>
        <source>Play-out stopped by the user in %1 after %2 of the play-out.</source>
        <translation>Ausspielung vom Benutzer angehalten in %1 nach %2 der Ausspielung.</translation>
    </message>
    <message>
        <source>The deck was sent Record before the first frame and Stop after the last.</source>
        <translation>Der Rekorder erhielt Aufnahme vor dem ersten Bild und Stopp nach dem letzten.</translation>
    </message>
    <message>
        <source>The mastering cannot be changed while files are checked or played.</source>
        <translation>Das Mastering kann nicht geändert werden, während Dateien geprüft oder abgespielt werden.</translation>
    </message>
    <message>
        <source>Playing %1, %2 played, %3 remaining</source>
        <translation>Ausspielung von %1, %2 ausgespielt, noch %3</translation>
    </message>
</context>
<context>
    <name>DVieee1394VideoDevice</name>
    <message>
        <location filename="../transmit/DVieee1394VideoDevice.cpp" line="282"/>
        <source> written to DV-Device</source>
        <translation> auf DV-Gerät geschrieben</translation>
    </message>
</context>
<context>
    <name>DeviceMenu</name>
    <message>
        <source>&amp;Automatic</source>
        <translation>&amp;Automatisch</translation>
    </message>
    <message>
        <source>%1 (not on the bus)</source>
        <translation>%1 (nicht am Bus)</translation>
    </message>
    <message>
        <source>No DV device on the bus</source>
        <translation>Kein DV-Gerät am Bus</translation>
    </message>
</context>
<context>
    <name>LeaderFrames</name>
    <message>
        <source>The frames before and after the list cannot be made: FFmpeg has no DV encoder.</source>
        <translation>Die Bilder vor und nach der Liste können nicht erzeugt werden: FFmpeg hat keinen DV-Encoder.</translation>
    </message>
    <message>
        <source>The frames before and after the list cannot be made: the DV encoder failed (%1).</source>
        <translation>Die Bilder vor und nach der Liste können nicht erzeugt werden: der DV-Encoder ist gescheitert (%1).</translation>
    </message>
    <message>
        <source>The frames before and after the list cannot be made: the DV encoder gave a frame of %1 bytes where the system has %2.</source>
        <translation>Die Bilder vor und nach der Liste können nicht erzeugt werden: der DV-Encoder lieferte ein Bild von %1 Bytes, das System hat %2.</translation>
    </message>
</context>
<context>
    <name>MasteringDialog</name>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Mastering</source>
        <translation>Mastering</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keiner</translation>
    </message>
    <message>
        <source>Black</source>
        <translation>Schwarz</translation>
    </message>
    <message>
        <source>Colour bars with 1 kHz tone</source>
        <translation>Farbbalken mit 1-kHz-Ton</translation>
    </message>
    <message>
        <source>Deck records by itself</source>
        <translation>Rekorder nimmt selbst auf</translation>
    </message>
    <message>
        <source>Sends Record to the device as the first frame goes out and Stop after the last, so that you need not start the recording.</source>
        <translation>Sendet dem Gerät Aufnahme, wenn das erste Bild hinausgeht, und Stopp nach dem letzten, sodass Sie die Aufnahme nicht selbst starten müssen.</translation>
    </message>
    <message>
        <source>Leader before the list:</source>
        <translation>Vorspann vor der Liste:</translation>
    </message>
    <message>
        <source>Trailer after the list:</source>
        <translation>Nachspann nach der Liste:</translation>
    </message>
    <message>
        <source>Without it, start the recording on the deck (or with the remote control's Record) before you play out.</source>
        <translation>Ohne diese Wahl starten Sie die Aufnahme am Rekorder (oder mit Aufnahme der Fernbedienung), bevor Sie ausspielen.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
</TS>
