<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>SQHelpWindow</name>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation>&amp;Neues Fenster</translation>
    </message>
    <message>
        <source>&amp;Open File</source>
        <translation>Datei ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Go</source>
        <translation>&amp;Gehe zu</translation>
    </message>
    <message>
        <source>&amp;Backward</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Forward</source>
        <translation>&amp;Vorwärts</translation>
    </message>
    <message>
        <source>&amp;Home</source>
        <translation>&amp;Startseite</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation>Lesezeichen</translation>
    </message>
    <message>
        <source>Add Bookmark</source>
        <translation>Lesezeichen hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About ...</source>
        <translation>&amp;Über ...</translation>
    </message>
    <message>
        <source>Toolbar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>Backward</source>
        <translation>Zurück</translation>
    </message>
    <message>
        <source>Forward</source>
        <translation>Vorwärts</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Startseite</translation>
    </message>
    <message>
        <source>About Velmora Help</source>
        <translation>Über die Velmora-Hilfe</translation>
    </message>
    <message>
        <source>&lt;h3&gt;Velmora Help&lt;/h3&gt;&lt;p&gt;The help viewer of the Velmora DV suite by Ostrell. It shows the help pages of the capture program and keeps your history and bookmarks between sessions.&lt;/p&gt;&lt;p&gt;Type a file name into the location box to open another page; the box completes the names of the pages in the current directory.&lt;/p&gt;&lt;p&gt;Velmora and Ostrell are names of their owner. This program comes with no warranty of any kind.&lt;/p&gt;</source>
        <translation>&lt;h3&gt;Velmora-Hilfe&lt;/h3&gt;&lt;p&gt;Der Hilfe-Betrachter der Velmora-DV-Programme von Ostrell. Er zeigt die Hilfeseiten des Aufnahmeprogramms und bewahrt Ihren Verlauf und Ihre Lesezeichen zwischen den Sitzungen auf.&lt;/p&gt;&lt;p&gt;Geben Sie einen Dateinamen in das Adressfeld ein, um eine andere Seite zu öffnen; das Feld ergänzt die Namen der Seiten im aktuellen Verzeichnis.&lt;/p&gt;&lt;p&gt;Velmora und Ostrell sind Namen ihres Inhabers. Dieses Programm wird ohne jede Gewährleistung geliefert.&lt;/p&gt;</translation>
    </message>
</context>
</TS>
