export const termsIt = `# Termini di utilizzo di {{GAME_NAME}}

Versione {{TERMS_VERSION}}

**Questa è una traduzione. In caso di discrepanze tra questa traduzione e la versione inglese,
prevale la versione inglese.**

Questi termini si applicano al launcher di {{GAME_NAME}}, ai server di gioco che
{{NETWORK_NAME}} gestisce per {{GAME_NAME}} e ai {{REALM_LABEL}} che i giocatori ospitano
tramite il launcher. Creando un account o giocando, li accetti.

## 1. Che cos'è {{GAME_NAME}}

{{GAME_NAME}} è un progetto comunitario gratuito e non ufficiale gestito da {{NETWORK_NAME}}.
Non è affiliato ai proprietari di Quellmark, né approvato o supportato da loro. Devi possedere o
detenere legittimamente i file di gioco con cui giochi; il launcher non ti dà alcun diritto su
di essi.

Il launcher è software libero rilasciato con la GNU Affero General Public License v3.0, che
copre anche il software da cui deriva. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Chi può usarlo

Devi avere almeno **{{MINIMUM_AGE}} anni** per creare un account o giocare su {{GAME_NAME}}. Se
la legge del luogo in cui vivi prevede un'età più alta per accettare questi termini, vale
quell'età.

## 3. Il tuo account

- Tieni per te la password e i metodi di accesso; sei responsabile di ciò che accade con il
  tuo account.
- Indica un indirizzo email reale che leggi, così possiamo inviarti codici e avvisi.
- Una persona, un account: non condividere, vendere o cedere un account.
- Scegli un nome utente che non insulti, non si spacci per altri e non inganni nessuno.
- Puoi eliminare il tuo account in qualsiasi momento dalla pagina Account del launcher.

## 4. Servizio gratuito, senza valore in denaro reale

Giocare a {{GAME_NAME}} non costa nulla. Oggetti, valute, progressi e qualsiasi altra cosa in
{{GAME_NAME}} non hanno valore in denaro reale, non possono essere comprati o venduti per denaro
e non ti danno alcuna proprietà né altro diritto.

## 5. Regole di condotta

Non devi:

1. barare, usare bot o modificare il gioco o il launcher per ottenere un vantaggio sleale;
2. attaccare, sovraccaricare o sondare i server, né il computer o la connessione di nessuno;
3. molestare, minacciare o insultare altri giocatori, né incitare all'odio contro chiunque;
4. condividere contenuti illegali, contenuti sessuali che coinvolgono minori o contenuti che
   violano i diritti altrui;
5. raccogliere dati personali di altri giocatori senza il loro consenso;
6. scambiare account, oggetti o servizi in cambio di denaro reale;
7. spacciarti per membro dello staff di {{NETWORK_NAME}} o per chiunque altro.

## 6. {{REALM_LABEL}}

- Un {{REALM_LABEL}} gira sul PC del giocatore che lo ospita; il suo traffico può passare per
  i nostri server, così che gli altri possano raggiungerlo.
- L'host decide chi può unirsi e può allontanare o bandire giocatori da quel reame.
- Gli host devono rispettare questi termini e non devono usare i loro poteri per molestare
  altri.
- Possiamo chiudere un reame o impedire a qualcuno di ospitare quando questi termini vengono
  violati.

## 7. Server locali

I server locali sono gestiti da altre persone, non da noi. Ciò che accade su di essi, compresi
i dati che conservano, è responsabilità del loro gestore; né questi termini né la nostra
informativa sulla privacy li riguardano.

## 8. Applicazione delle regole

Se violi questi termini possiamo avvisarti, silenziarti, sospendere il tuo account per un
periodo o chiuderlo definitivamente, a seconda della gravità e della ripetizione della
violazione. Quando possibile, ti spieghiamo il motivo. Puoi fare ricorso contro una decisione
scrivendo a {{SUPPORT_EMAIL}}.

## 9. Il servizio può cambiare

{{GAME_NAME}} è offerto "così com'è", da volontari. Possiamo modificare, sospendere o terminare
qualsiasi parte in qualsiasi momento e non garantiamo che sia sempre disponibile o privo di
errori.

## 10. Responsabilità

Nei limiti consentiti dalla legge, non siamo responsabili per progressi persi, dati persi o
danni indiretti derivanti dall'uso di {{GAME_NAME}}. Nulla in questi termini limita una
responsabilità che la legge non consente di limitare.

## 11. Fine dell'utilizzo

Puoi smettere di giocare a {{GAME_NAME}} ed eliminare il tuo account in qualsiasi momento.
Possiamo chiudere gli account che hanno violato questi termini o chiudere il servizio nel suo
complesso; in tal caso, quando possibile, lo annunceremo prima nel launcher.

## 12. Modifiche a questi termini

Quando questi termini cambiano, il launcher ti mostra la nuova versione, che devi accettare
prima di poter giocare di nuovo a {{GAME_NAME}}.

## 13. Contatti

Le domande su questi termini e i ricorsi vanno inviati a {{SUPPORT_EMAIL}}. Le domande sui tuoi
dati vanno inviate a {{PRIVACY_EMAIL}}.
`;
