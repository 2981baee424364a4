export const termsPtBr = `# Termos de Uso de {{GAME_NAME}}

Versão {{TERMS_VERSION}}

**Esta é uma tradução. Em caso de divergência entre esta tradução e a versão em inglês,
prevalece a versão em inglês.**

Estes termos se aplicam ao launcher de {{GAME_NAME}}, aos servidores de jogo que
{{NETWORK_NAME}} opera para {{GAME_NAME}} e aos {{REALM_LABEL}}s que os jogadores hospedam
pelo launcher. Ao criar uma conta ou jogar, você concorda com eles.

## 1. O que é {{GAME_NAME}}

{{GAME_NAME}} é um projeto comunitário gratuito e não oficial mantido por {{NETWORK_NAME}}. Ele
não tem vínculo com os donos de Quellmark nem é endossado ou apoiado por eles. Você precisa
possuir ou ter de forma legítima os arquivos do jogo com que joga; o launcher não lhe dá
nenhum direito sobre eles.

O launcher é software livre sob a GNU Affero General Public License v3.0, que também abrange
o software do qual ele deriva. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Quem pode usar

Você precisa ter pelo menos **{{MINIMUM_AGE}} anos** para criar uma conta ou jogar em
{{GAME_NAME}}. Se a lei do lugar onde você mora exigir uma idade maior para aceitar estes
termos, vale essa idade.

## 3. Sua conta

- Não compartilhe sua senha nem seus métodos de login; você é responsável pelo que acontece
  com sua conta.
- Informe um e-mail real que você lê, para que possamos enviar códigos e avisos.
- Uma pessoa, uma conta: não compartilhe, venda nem transfira uma conta.
- Escolha um nome de usuário que não ofenda, não se passe por outra pessoa e não engane
  ninguém.
- Você pode excluir sua conta a qualquer momento na página Conta do launcher.

## 4. Serviço gratuito, sem valor em dinheiro real

Jogar {{GAME_NAME}} não custa nada. Itens, moedas, progresso e tudo o mais em {{GAME_NAME}}
não têm valor em dinheiro real, não podem ser comprados nem vendidos por dinheiro e não lhe dão
nenhuma propriedade ou outro direito.

## 5. Regras de conduta

Você não pode:

1. trapacear, usar bots ou alterar o jogo ou o launcher para obter vantagem injusta;
2. atacar, sobrecarregar ou sondar os servidores, nem o computador ou a conexão de ninguém;
3. assediar, ameaçar ou ofender outros jogadores, nem incitar ódio contra ninguém;
4. compartilhar conteúdo ilegal, conteúdo sexual envolvendo menores ou conteúdo que viole
   direitos de terceiros;
5. coletar dados pessoais de outros jogadores sem o consentimento deles;
6. negociar contas, itens ou serviços por dinheiro real;
7. se passar por membro da equipe de {{NETWORK_NAME}} ou por qualquer outra pessoa.

## 6. {{REALM_LABEL}}s

- Um {{REALM_LABEL}} roda no PC do jogador que o hospeda; o tráfego dele pode passar pelos
  nossos servidores para que os outros consigam entrar.
- O anfitrião decide quem pode entrar e pode remover ou banir jogadores desse reino.
- Os anfitriões precisam seguir estes termos e não podem usar seus poderes para assediar
  outras pessoas.
- Podemos fechar um reino ou impedir alguém de hospedar quando estes termos forem violados.

## 7. Servidores locais

Servidores locais são operados por outras pessoas, não por nós. O que acontece neles, inclusive
os dados que guardam, é responsabilidade de quem os opera; estes termos e a nossa política de
privacidade não se aplicam a eles.

## 8. Aplicação das regras

Se você violar estes termos, podemos advertir você, silenciar você, suspender sua conta por um
tempo ou encerrá-la de vez, conforme a gravidade e a repetição da violação. Sempre que
possível, explicamos o motivo. Você pode recorrer de uma decisão escrevendo para
{{SUPPORT_EMAIL}}.

## 9. O serviço pode mudar

{{GAME_NAME}} é oferecido "no estado em que se encontra", por voluntários. Podemos alterar,
pausar ou encerrar qualquer parte dele a qualquer momento e não prometemos que estará sempre
disponível ou livre de erros.

## 10. Responsabilidade

Na medida permitida por lei, não nos responsabilizamos por progresso perdido, dados perdidos ou
qualquer dano indireto decorrente do uso de {{GAME_NAME}}. Nada nestes termos limita uma
responsabilidade que a lei não permite limitar.

## 11. Encerramento do uso

Você pode parar de jogar {{GAME_NAME}} e excluir sua conta a qualquer momento. Podemos encerrar
contas que violaram estes termos ou encerrar o serviço como um todo; nesse caso, sempre que
possível, avisaremos antes no launcher.

## 12. Alterações nestes termos

Quando estes termos mudarem, o launcher mostrará a nova versão, e você precisará aceitá-la
antes de poder jogar {{GAME_NAME}} novamente.

## 13. Contato

Dúvidas sobre estes termos e recursos devem ser enviados para {{SUPPORT_EMAIL}}. Dúvidas sobre
seus dados, para {{PRIVACY_EMAIL}}.
`;
