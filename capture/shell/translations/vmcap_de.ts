<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>capturewindow</name>
    <message>
        <location filename="../../view/capturewindow.cpp" line="+40"/>
        <source>no limit</source>
        <translation>unbegrenzt</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>2 GB</source>
        <translation>2 GB</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>1 GB</source>
        <translation>1 GB</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>100 MB</source>
        <translation>100 MB</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>10 MB</source>
        <translation>10 MB</translation>
    </message>
    <message>
        <location line="+42"/>
        <location line="+257"/>
        <location line="+243"/>
        <location line="+62"/>
        <location line="+118"/>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <location line="-646"/>
        <source>English</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>German</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <location line="+47"/>
        <source>Click on Preview to start/stop viewing the Preview.</source>
        <translation>Mit „Vorschau“ schalten Sie die Vorschau ein und aus.</translation>
    </message>
    <message>
        <location line="+164"/>
        <source>No DV data from the device: the preview has stopped.</source>
        <translation>Keine DV-Daten vom Gerät: Die Vorschau wurde beendet.</translation>
    </message>
    <message>
        <location line="+104"/>
        <source>%1:%2.%3%4  Capturingtime in min.</source>
        <translation>%1:%2.%3%4  Aufnahmezeit in Min.</translation>
    </message>
    <message>
        <source>%1 frames, %2 damaged</source>
        <translation>%1 Bilder, %2 beschädigt</translation>
    </message>
    <message>
        <source>TC %1, file %2 MB</source>
        <translation>TC %1, Datei %2 MB</translation>
    </message>
    <message>
        <source>%1 frames damaged, first at %2.</source>
        <translation>%1 Bilder beschädigt, zuerst bei %2.</translation>
    </message>
    <message>
        <source>%1 frames damaged.</source>
        <translation>%1 Bilder beschädigt.</translation>
    </message>
    <message>
        <source>The tape health report could not be written (%1).</source>
        <translation>Der Bericht über den Bandzustand konnte nicht geschrieben werden (%1).</translation>
    </message>
    <message>
        <source>concealed %1, missing %2, audio %3, breaks %4</source>
        <translation>verdeckt %1, fehlend %2, Ton %3, Sprünge %4</translation>
    </message>
    <message>
        <source>Written: %1.</source>
        <translation>Geschrieben: %1.</translation>
    </message>
    <message>
        <source>Written: %1 to %2 (%3 files).</source>
        <translation>Geschrieben: %1 bis %2 (%3 Dateien).</translation>
    </message>
    <message>
        <source>Type 1 (one interleaved DV stream)</source>
        <translation>Typ 1 (ein verschränkter DV-Strom)</translation>
    </message>
    <message>
        <source>Type 2 (DV video and PCM audio streams)</source>
        <translation>Typ 2 (DV-Video- und PCM-Audiostrom)</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>Click on stop or on the videoframe to stop capturing!</source>
        <translation>Stopp oder ein Klick ins Videobild beendet die Aufnahme!</translation>
    </message>
    <message>
        <location line="+95"/>
        <source>Capture stopped: no free file name after %1.</source>
        <translation>Aufnahme abgebrochen: kein freier Dateiname nach %1.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Capture stopped: %1 could not be written (%2).</source>
        <translation>Aufnahme abgebrochen: %1 konnte nicht geschrieben werden (%2).</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>It could not be completed either (%1).</source>
        <translation>Die Datei konnte auch nicht abgeschlossen werden (%1).</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Ostrell Capture</source>
        <translation>Ostrell Aufnahme</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>Capture finished: %1 frames written, %2 of them incomplete.</source>
        <translation>Aufnahme beendet: %1 Bilder geschrieben, davon %2 unvollständig.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 frames of the tape were lost on the way (see the messages on standard error).</source>
        <translation>%1 Bilder des Bandes gingen unterwegs verloren (siehe die Meldungen auf der Standardfehlerausgabe).</translation>
    </message>
    <message>
        <location line="-200"/>
        <source>DV-Device not responding: start the tape with Play on the transport bar, then switch the preview on.</source>
        <translation>DV-Gerät antwortet nicht: Starten Sie das Band mit Play in der Transportleiste und schalten Sie dann die Vorschau ein.</translation>
    </message>
    <message>
        <location line="+100"/>
        <source>Capturing: %1 frames</source>
        <translation>Aufnahme: %1 Bilder</translation>
    </message>
    <message>
        <location filename="../../view/stillpicture.cpp" line="+147"/>
        <source>Picture saved with %dx%d pixels</source>
        <translation>Bild mit %dx%d Pixeln gespeichert</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>no file name given</source>
        <translation>kein Dateiname angegeben</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Picture save failed: %s</source>
        <translation>Bild konnte nicht gespeichert werden: %s</translation>
    </message>
    <message>
        <location filename="../../view/capturewindow.cpp" line="-461"/>
        <source>Split at new recording</source>
        <translation>Bei neuer Aufnahme teilen</translation>
    </message>
    <message>
        <source>1 retake</source>
        <translation>1 Wiederholung</translation>
    </message>
    <message>
        <source>2 retakes</source>
        <translation>2 Wiederholungen</translation>
    </message>
    <message>
        <source>3 retakes</source>
        <translation>3 Wiederholungen</translation>
    </message>
    <message>
        <source>4 retakes</source>
        <translation>4 Wiederholungen</translation>
    </message>
    <message>
        <source>5 retakes</source>
        <translation>5 Wiederholungen</translation>
    </message>
    <message>
        <source>Retakes can start once the capture has ended.</source>
        <translation>Wiederholungen können beginnen, sobald die Aufnahme beendet ist.</translation>
    </message>
    <message>
        <source>There is no take to retake yet: capture one first.</source>
        <translation>Es gibt noch keine Aufnahme zum Wiederholen: bitte zuerst eine aufnehmen.</translation>
    </message>
    <message>
        <source>No DV device to retake from.</source>
        <translation>Kein DV-Gerät, von dem wiederholt werden kann.</translation>
    </message>
    <message>
        <source>Retaking stretch %1 of %2, pass %3 of %4: %5 of %6 damaged frames recovered (Stop ends the retakes).</source>
        <translation>Wiederhole Abschnitt %1 von %2, Durchgang %3 von %4: %5 von %6 beschädigten Bildern gerettet (Stopp beendet die Wiederholungen).</translation>
    </message>
    <message>
        <source>Reading the take for its damaged frames...</source>
        <translation>Die Aufnahme wird nach beschädigten Bildern durchsucht...</translation>
    </message>
    <message>
        <source>The take could not be read for its retakes: %1.</source>
        <translation>Die Aufnahme konnte für die Wiederholungen nicht gelesen werden: %1.</translation>
    </message>
    <message>
        <source>The last take has no damaged frames: nothing to retake.</source>
        <translation>Die letzte Aufnahme hat keine beschädigten Bilder: nichts zu wiederholen.</translation>
    </message>
    <message>
        <source>Stretch %1/%2, pass %3/%4</source>
        <translation>Abschnitt %1/%2, Durchgang %3/%4</translation>
    </message>
    <message>
        <source>The retakes could not be merged into the take: %1. Files rewritten before: %2; the others are as they were, and the passes stay beside them.</source>
        <translation>Die Wiederholungen konnten nicht in die Aufnahme übernommen werden: %1. Davor neu geschriebene Dateien: %2; die anderen sind unverändert, und die Durchgänge bleiben daneben liegen.</translation>
    </message>
    <message>
        <source>Retakes stopped.</source>
        <translation>Wiederholungen gestoppt.</translation>
    </message>
    <message>
        <source>Retakes done.</source>
        <translation>Wiederholungen fertig.</translation>
    </message>
    <message>
        <source>Stretches: %1, passes: %2; damaged frames: %3 before, %4 after.</source>
        <translation>Abschnitte: %1, Durchgänge: %2; beschädigte Bilder: %3 vorher, %4 nachher.</translation>
    </message>
    <message>
        <source>%1 frames lost in the take came back.</source>
        <translation>%1 in der Aufnahme verlorene Bilder sind zurück.</translation>
    </message>
    <message>
        <source>Files rewritten with their reports: %1.</source>
        <translation>Mit ihren Berichten neu geschriebene Dateien: %1.</translation>
    </message>
    <message>
        <source>Not every pass went as planned (%1).</source>
        <translation>Nicht jeder Durchgang verlief wie geplant (%1).</translation>
    </message>
</context>
<context>
    <name>t_cap_au_fmt_dialog</name>
    <message>
        <location filename="../t_cap_au_fmt_dialog.cpp" line="+43"/>
        <source>Capture Audio Format</source>
        <translation>Audioformat der Aufnahme</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>48000Hz </source>
        <translation>48000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>44100Hz </source>
        <translation>44100 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>32000Hz </source>
        <translation>32000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>24000Hz </source>
        <translation>24000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>22050Hz </source>
        <translation>22050 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>16000Hz </source>
        <translation>16000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>12000Hz </source>
        <translation>12000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>11025Hz </source>
        <translation>11025 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>8000Hz </source>
        <translation>8000 Hz </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Sampling Rate</source>
        <translation>Abtastrate</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>16bit</source>
        <translation>16 Bit</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>8bit</source>
        <translation>8 Bit</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Sample size</source>
        <translation>Auflösung</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Stereo</source>
        <translation>Stereo</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mono</source>
        <translation>Mono</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Channels</source>
        <translation>Kanäle</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
</context>
<context>
    <name>t_cap_vid_other_dialog</name>
    <message>
        <location filename="../t_cap_vid_other_dialog.cpp" line="+36"/>
        <source>Capture Video Settings</source>
        <translation>Videoeinstellungen der Aufnahme</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Max. Frames</source>
        <translation>Max. Bilder</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Separate Streams</source>
        <translation>Getrennte Datenströme</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Syncronize Audio &amp;&amp; Video</source>
        <translation>Audio &amp;&amp; Video synchronisieren</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Capture Video Only</source>
        <translation>Nur Video aufnehmen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Capture Audio+Video</source>
        <translation>Audio und Video aufnehmen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Audio Capturing</source>
        <translation>Audioaufnahme</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Show Preview</source>
        <translation>Vorschau anzeigen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Don&apos;t show Preview</source>
        <translation>Vorschau nicht anzeigen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Preview while Capturing</source>
        <translation>Vorschau während der Aufnahme</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>&amp;Ok</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
</context>
<context>
    <name>t_cap_window</name>
    <message>
        <location filename="../t_cap_window.cpp" line="+155"/>
        <source>Ostrell Capture: FATAL ERROR</source>
        <translation>Ostrell Aufnahme: SCHWERER FEHLER</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>No VideoCapture Device found!

The device may be switched off, not connected or busy,
or this user may not use the FireWire bus.
Do not run the program as root: install the udev rule
and add the user to the group &quot;video&quot; (see the README).</source>
        <translation>Kein Videoaufnahmegerät gefunden!

Das Gerät ist vielleicht ausgeschaltet,
nicht angeschlossen oder belegt, oder dieser
Benutzer darf den FireWire-Bus nicht benutzen.
Starten Sie das Programm nicht als root:
Installieren Sie die udev-Regel und nehmen Sie
den Benutzer in die Gruppe &quot;video&quot; auf (siehe README).</translation>
    </message>
    <message>
        <location line="+85"/>
        <source>&amp;File name</source>
        <translation>&amp;Dateiname</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Capture &amp;Video</source>
        <translation>&amp;Video aufnehmen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Capture single &amp;Frame</source>
        <translation>&amp;Einzelbild aufnehmen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Capture &amp;Multiple frames</source>
        <translation>&amp;Mehrere Bilder aufnehmen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Stop Capture</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&amp;Preview</source>
        <translation>&amp;Vorschau</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Video &amp;Other settings</source>
        <translation>&amp;Sonstige Videoeinstellungen</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+5"/>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Capture</source>
        <translation>&amp;Aufnahme</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Settings</source>
        <translation>&amp;Einstellungen</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>MaxFileSize</source>
        <translation>Max. Dateigröße</translation>
    </message>
    <message>
        <source>AVI type</source>
        <translation>AVI-Typ</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Source #&amp;1</source>
        <translation>Quelle Nr. &amp;1</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>S&amp;ource</source>
        <translation>&amp;Quelle</translation>
    </message>
    <message>
        <location line="+21"/>
        <location line="+5"/>
        <source>Filename</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Select capture filename</source>
        <translation>Dateinamen für die Aufnahme wählen</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Capture</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Capture video</source>
        <translation>Video aufnehmen</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Capture single frame</source>
        <translation>Einzelbild aufnehmen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Single Frame</source>
        <translation>Einzelbild</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Capture multiple frames to a video file</source>
        <translation>Mehrere Bilder in eine Videodatei aufnehmen</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Multiple Frames</source>
        <translation>Mehrere Bilder</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>End capture</source>
        <translation>Aufnahme beenden</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>Ostrell Capture - klick on stop or on the videoframe to stop capturing</source>
        <translation>Ostrell Aufnahme - zum Beenden auf Stopp oder auf das Videobild klicken</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Ostrell DV-Capture</source>
        <translation>Ostrell DV-Aufnahme</translation>
    </message>
    <message>
        <location line="+49"/>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>&amp;Retake damaged parts</source>
        <translation>Beschädigte Teile &amp;wiederholen</translation>
    </message>
    <message>
        <source>Retakes</source>
        <translation>Wiederholungen</translation>
    </message>
</context>
<context>
    <name>CaptureDevices</name>
    <message>
        <source>%1 has left the bus.</source>
        <translation>%1 hat den Bus verlassen.</translation>
    </message>
    <message>
        <source>%1 is ready: switch the preview on.</source>
        <translation>%1 ist bereit: Schalten Sie die Vorschau ein.</translation>
    </message>
    <message>
        <source>No DV device on the bus: connect a camcorder or deck and switch it on.</source>
        <translation>Kein DV-Gerät am Bus: Schließen Sie einen Camcorder oder Rekorder an und schalten Sie ihn ein.</translation>
    </message>
    <message>
        <source>The chosen device %1 is not on the bus: switch it on, or choose another one in the Source menu.</source>
        <translation>Das gewählte Gerät %1 ist nicht am Bus: Schalten Sie es ein oder wählen Sie im Menü „Quelle“ ein anderes.</translation>
    </message>
    <message>
        <source>%1 DV devices on the bus: using %2. Choose in the Source menu.</source>
        <translation>%1 DV-Geräte am Bus: %2 wird verwendet. Wählen Sie im Menü „Quelle“.</translation>
    </message>
    <message>
        <source>The device cannot be changed during a capture.</source>
        <translation>Während einer Aufnahme kann das Gerät nicht gewechselt werden.</translation>
    </message>
    <message>
        <source>Using %1.</source>
        <translation>%1 wird verwendet.</translation>
    </message>
    <message>
        <source>Cannot connect to %1: %2</source>
        <translation>Keine Verbindung zu %1: %2</translation>
    </message>
    <message>
        <source>Cannot receive channel %1 of port %2.</source>
        <translation>Kanal %1 von Port %2 kann nicht empfangen werden.</translation>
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
</TS>
